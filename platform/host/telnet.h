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

// One end of a libtelnet session, the set-up both ends share: the options
// this end does and lets the other do (libtelnet answers negotiation and
// refuses the rest), the data it takes off the wire handed to onData, and
// what it codes for the wire appended to the string given for the call.
// Commands, subnegotiations and protocol faults carry nothing on.
class TelnetSession {
   public:
    using DataHandler = void (*)(void* owner, const char* bytes, std::size_t size);
    // options ends with {-1, 0, 0} and outlives the session.
    TelnetSession(const telnet_telopt_t* options, DataHandler onData, void* owner);
    ~TelnetSession();
    TelnetSession(const TelnetSession&) = delete;
    TelnetSession& operator=(const TelnetSession&) = delete;

    void Negotiate(unsigned char command, unsigned char option, std::string& wire);
    void Receive(const char* bytes, std::size_t size, std::string& wire);
    void Send(const char* bytes, std::size_t size, std::string& wire);

   private:
    static void OnEvent(telnet_t* session, telnet_event_t* event, void* self);

    telnet_t* session_;
    DataHandler onData_;
    void* owner_;
    std::string* wire_ = nullptr;
};

class Telnet {
   public:
    Telnet();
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
    static void TakeData(void* self, const char* bytes, std::size_t size);

    TelnetSession session_;
    std::string* data_ = nullptr;
    bool afterCr_ = false;
};

}  // namespace host
