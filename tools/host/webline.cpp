#include "tools/host/webline.h"

#include <new>

#include "platform/cp437.h"

namespace {

// What a telnet client in character mode agrees to: the far end echoes and
// suppresses go-ahead, and binary goes both ways. The rest is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

WebLine::WebLine(bool utf8) : utf8_(utf8), session_(telnet_init(kOptions, OnEvent, 0, this)) {
    if (!session_) throw std::bad_alloc();
}

WebLine::~WebLine() { telnet_free(session_); }

void WebLine::FromHost(const char* bytes, std::size_t size, std::string& page, std::string& wire) {
    page_ = &page;
    wire_ = &wire;
    telnet_recv(session_, bytes, size);
    page_ = wire_ = nullptr;
}

void WebLine::FromPage(std::string_view keys, std::string& wire) {
    std::string data;
    if (utf8_) {
        data = keys;
    } else {
        for (std::size_t pos = 0; pos < keys.size();) {
            char32_t cp = 0;
            std::size_t length = DecodeUtf8(keys, pos, cp);
            int byte = length ? UnicodeToCp437(cp) : -1;
            if (byte >= 0) data.push_back(static_cast<char>(byte));
            pos += length ? length : 1;
        }
    }
    wire_ = &wire;
    telnet_send(session_, data.data(), data.size());
    wire_ = nullptr;
}

void WebLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    WebLine& line = *static_cast<WebLine*>(self);
    switch (event->type) {
        case TELNET_EV_DATA:
            if (!line.page_) break;
            if (line.utf8_)
                line.page_->append(event->data.buffer, event->data.size);
            else
                AppendCp437AsUtf8(*line.page_, std::string_view(event->data.buffer, event->data.size), Cp437Controls::Kept);
            break;
        case TELNET_EV_SEND:
            if (line.wire_) line.wire_->append(event->data.buffer, event->data.size);
            break;
        default:
            // Negotiation is answered by libtelnet itself; other commands
            // carry nothing for the page.
            break;
    }
}
