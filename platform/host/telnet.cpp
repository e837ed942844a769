#include "platform/host/telnet.h"

#include <new>

namespace host {

namespace {

// What the door does and lets the caller do; libtelnet refuses the rest.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

Telnet::Telnet() : session_(telnet_init(kOptions, OnEvent, 0, this)) {
    if (!session_) throw std::bad_alloc();
}

Telnet::~Telnet() { telnet_free(session_); }

void Telnet::Offer(std::string& wire) {
    wire_ = &wire;
    telnet_negotiate(session_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(session_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(session_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(session_, TELNET_DO, TELNET_TELOPT_BINARY);
    wire_ = nullptr;
}

void Telnet::Receive(const char* bytes, std::size_t size, std::string& data, std::string& wire) {
    data_ = &data;
    wire_ = &wire;
    telnet_recv(session_, bytes, size);
    data_ = wire_ = nullptr;
}

void Telnet::Send(const char* bytes, std::size_t size, std::string& wire) {
    wire_ = &wire;
    telnet_send(session_, bytes, size);
    wire_ = nullptr;
}

void Telnet::TakeData(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        char c = bytes[i];
        bool endOfLine = afterCr_ && (c == '\0' || c == '\n');
        afterCr_ = c == '\r';
        if (!endOfLine) data_->push_back(c);
    }
}

void Telnet::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    Telnet& telnet = *static_cast<Telnet*>(self);
    switch (event->type) {
        case TELNET_EV_DATA:
            if (telnet.data_) telnet.TakeData(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            if (telnet.wire_) telnet.wire_->append(event->data.buffer, event->data.size);
            break;
        default:
            // Negotiation is answered by libtelnet itself; commands, subnegotiations
            // and protocol faults carry nothing for the door.
            break;
    }
}

}  // namespace host
