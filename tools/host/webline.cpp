/*
 * Carries text between a telnet byte stream and a web page: FromHost lends its page string to
 * TakeData, the session's callback for text freed of telnet, while FromPage codes the keys first
 * and has the same session send them.
 */
#include "tools/host/webline.h"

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

WebLine::WebLine(bool utf8) : utf8_(utf8), session_(kOptions, TakeData, this) {}

void WebLine::FromHost(const char* bytes, std::size_t size, std::string& page, std::string& wire) {
    page_ = &page;
    session_.Receive(bytes, size, wire);
    // Cleared because the string belongs to the caller; data arriving outside this call finds no
    // page and is discarded.
    page_ = nullptr;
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
            // A broken sequence has length 0, so one byte is skipped to keep the loop moving.
            pos += length ? length : 1;
        }
    }
    session_.Send(data.data(), data.size(), wire);
}

void WebLine::TakeData(void* self, const char* bytes, std::size_t size) {
    WebLine& line = *static_cast<WebLine*>(self);
    if (!line.page_) return;
    if (line.utf8_)
        line.page_->append(bytes, size);
    else
        AppendCp437AsUtf8(*line.page_, std::string_view(bytes, size), Cp437Controls::Kept);
}
