// The door's end of a telnet session. The door offers to echo and to
// suppress go-ahead, which puts the caller's client into character mode,
// and binary in both directions, so that code page 437 passes untouched.
// Options beyond those are refused. Nothing the caller sends as a telnet
// command or subnegotiation reaches the door; the caller's ends of line,
// CR NUL and CR LF, arrive as a lone CR, the key a PC terminal sends.
#pragma once

#include <stddef.h>  // libtelnet.h needs size_t first
#include <libtelnet.h>

#include <cstddef>
#include <string>

namespace host {

class Telnet {
   public:
    Telnet();
    ~Telnet();
    Telnet(const Telnet&) = delete;
    Telnet& operator=(const Telnet&) = delete;

    // The door's offers, the session's first bytes on the wire.
    void Offer(std::string& wire);
    // Bytes from the caller: the data goes to data, answers to the caller's
    // negotiation go to wire.
    void Receive(const char* bytes, std::size_t size, std::string& data, std::string& wire);
    // Data for the caller, coded for the wire (a byte 255 doubled).
    void Send(const char* bytes, std::size_t size, std::string& wire);

   private:
    static void OnEvent(telnet_t* session, telnet_event_t* event, void* self);
    void TakeData(const char* bytes, std::size_t size);

    telnet_t* session_;
    std::string* data_ = nullptr;
    std::string* wire_ = nullptr;
    bool afterCr_ = false;
};

}  // namespace host
