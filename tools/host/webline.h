// A web caller's telnet client. The host and the door talk telnet to a web
// caller on one end of a socket pair, exactly as to a telnet caller; the web
// front end sits on the other end with this client, which takes the telnet
// off what comes from there and turns code page 437 into UTF-8 for the page,
// and turns the page's keys (UTF-8) into code page 437 telnet data.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/telnet.h"

class WebLine {
   public:
    // utf8: the host and the door send UTF-8 already (tbqhost --utf8), so
    // their text passes as it is and the page's keys stay UTF-8.
    explicit WebLine(bool utf8);
    WebLine(const WebLine&) = delete;
    WebLine& operator=(const WebLine&) = delete;

    // Bytes from the host's end: text for the page is appended to page,
    // answers to the host's negotiation to wire.
    void FromHost(const char* bytes, std::size_t size, std::string& page, std::string& wire);
    // One message of keys from the page, coded for the host's end into wire.
    // Characters code page 437 does not have are left out.
    void FromPage(std::string_view keys, std::string& wire);

   private:
    static void TakeData(void* self, const char* bytes, std::size_t size);

    bool utf8_;
    host::TelnetSession session_;
    std::string* page_ = nullptr;
};
