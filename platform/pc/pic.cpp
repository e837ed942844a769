#include "platform/pc/pic.h"

#include "platform/comwiring.h"
#include "platform/pc/machine.h"

namespace pc {

void Pic8259::SetInput(int line, bool level) {
    std::uint8_t bit = 1 << line;
    if (level && !(inputs & bit)) irr |= bit;
    if (!level) irr &= ~bit;
    inputs = level ? inputs | bit : inputs & ~bit;
}

int Pic8259::PendingLine() const {
    for (int line = 0; line < 8; ++line) {
        std::uint8_t bit = 1 << line;
        if (isr & bit) return -1;
        if (irr & ~imr & bit) return line;
    }
    return -1;
}

int Pic8259::Acknowledge() {
    int line = PendingLine();
    if (line < 0) return 7;
    irr &= ~(1 << line);
    isr |= 1 << line;
    return line;
}

std::uint8_t Pic8259::Read(int a0) const {
    if (a0) return imr;
    return readIsr ? isr : irr;
}

void Pic8259::Write(int a0, std::uint8_t value) {
    if (!a0) {
        if (value & 0x10) {
            // ICW1: a fresh start; a line already high needs a new edge.
            irr = isr = imr = 0;
            readIsr = false;
            single = value & 0x02;
            needIcw4 = value & 0x01;
            initStep = 2;
        } else if (value & 0x08) {
            // OCW3: which register the even port reads.
            if (value & 0x02) readIsr = value & 0x01;
        } else if ((value & 0xE0) == 0x20) {
            // OCW2, non-specific EOI: the highest line in service ends.
            for (int line = 0; line < 8; ++line)
                if (isr & (1 << line)) {
                    isr &= ~(1 << line);
                    break;
                }
        } else if ((value & 0xE0) == 0x60) {
            isr &= ~(1 << (value & 7));  // OCW2, specific EOI
        }
        return;
    }
    switch (initStep) {
        case 2:
            vectorBase = value & 0xF8;
            initStep = !single ? 3 : needIcw4 ? 4 : 0;
            break;
        case 3:  // the cascade wiring: the master's slave line, or the slave's identity
            initStep = needIcw4 ? 4 : 0;
            break;
        case 4:  // 8086 mode, normal end of interrupt
            initStep = 0;
            break;
        default:
            imr = value;  // OCW1
            break;
    }
}

void PicPair::SetIrq(int irq, bool level) {
    if (irq < 8) {
        master.SetInput(irq, level);
    } else {
        slave.SetInput(irq - 8, level);
        UpdateCascade();
    }
}

int PicPair::Acknowledge() {
    int line = master.Acknowledge();
    if (line != 2 || master.single) return master.vectorBase + line;
    int slaveLine = slave.Acknowledge();
    UpdateCascade();
    return slave.vectorBase + slaveLine;
}

std::uint8_t PicPair::Read(std::uint16_t port) { return At(port).Read(port & 1); }

void PicPair::Write(std::uint16_t port, std::uint8_t value) {
    At(port).Write(port & 1, value);
    UpdateCascade();
    ++changes;
}

void ResetPics() {
    PicPair& pics = machine.pics;
    pics = PicPair{};
    MapPorts(0x20, 2, &pics);
    MapPorts(0xA0, 2, &pics);
    // The BIOS's initialisation: edge-triggered, cascaded, 8086 mode.
    auto initialise = [&](std::uint16_t port, std::uint8_t base, std::uint8_t wiring, std::uint8_t mask) {
        pics.Write(port, 0x11);
        pics.Write(port + 1, base);
        pics.Write(port + 1, wiring);  // the master's slave on line 2; the slave's identity 2
        pics.Write(port + 1, 0x01);
        pics.Write(port + 1, mask);
    };
    initialise(0x20, kMasterIrqVectorBase, 0x04, 0xB8);
    initialise(0xA0, 0x70, 0x02, 0x9F);
    ConnectInterruptController(&pics);
}

}  // namespace pc
