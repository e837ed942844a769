/*
 * Wraps libtelnet, which hands its results to a callback, in calls that append to strings the
 * caller passes in. TelnetSession sorts the events: bytes for the network go to wire, received
 * data to a handler. Telnet adds the door's options and reduces line ends to a single CR.
 */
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

// libtelnet keeps the pointer to this object for its callbacks, so the object must stay at one
// address while the session lives.
TelnetSession::TelnetSession(const telnet_telopt_t* options, DataHandler onData, void* owner)
    : session_(telnet_init(options, OnEvent, 0, this)), onData_(onData), owner_(owner) {
    if (!session_) throw std::bad_alloc();
}

TelnetSession::~TelnetSession() { telnet_free(session_); }

void TelnetSession::Negotiate(unsigned char command, unsigned char option, std::string& wire) {
    // The events arrive during the libtelnet call, so the pointer is needed just that long; output
    // without a wire is dropped.
    wire_ = &wire;
    telnet_negotiate(session_, command, option);
    wire_ = nullptr;
}

// Received bytes can fill wire as well, since libtelnet answers the other side's option requests
// at once.
void TelnetSession::Receive(const char* bytes, std::size_t size, std::string& wire) {
    wire_ = &wire;
    telnet_recv(session_, bytes, size);
    wire_ = nullptr;
}

// A data byte of 255 goes out doubled, because a single one starts a telnet command.
void TelnetSession::Send(const char* bytes, std::size_t size, std::string& wire) {
    wire_ = &wire;
    telnet_send(session_, bytes, size);
    wire_ = nullptr;
}

void TelnetSession::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    TelnetSession& session = *static_cast<TelnetSession*>(self);
    if (event->type == TELNET_EV_DATA)
        session.onData_(session.owner_, event->data.buffer, event->data.size);
    else if (event->type == TELNET_EV_SEND && session.wire_)
        session.wire_->append(event->data.buffer, event->data.size);
}

Telnet::Telnet() : session_(kOptions, TakeData, this) {}

void Telnet::Offer(std::string& wire) {
    session_.Negotiate(TELNET_WILL, TELNET_TELOPT_ECHO, wire);
    session_.Negotiate(TELNET_WILL, TELNET_TELOPT_SGA, wire);
    session_.Negotiate(TELNET_WILL, TELNET_TELOPT_BINARY, wire);
    // Binary is agreed for each direction separately: WILL covers what the door sends, DO what the
    // caller sends.
    session_.Negotiate(TELNET_DO, TELNET_TELOPT_BINARY, wire);
}

void Telnet::Receive(const char* bytes, std::size_t size, std::string& data, std::string& wire) {
    data_ = &data;
    session_.Receive(bytes, size, wire);
    data_ = nullptr;
}

void Telnet::Send(const char* bytes, std::size_t size, std::string& wire) { session_.Send(bytes, size, wire); }

void Telnet::TakeData(void* self, const char* bytes, std::size_t size) {
    Telnet& telnet = *static_cast<Telnet*>(self);
    if (!telnet.data_) return;
    for (std::size_t i = 0; i < size; ++i) {
        char c = bytes[i];
        // CR LF and CR NUL both leave just the CR, while CR LF LF leaves CR and one LF. afterCr_
        // outlives the call, so a pair split between two reads is still recognised.
        bool endOfLine = telnet.afterCr_ && (c == '\0' || c == '\n');
        telnet.afterCr_ = c == '\r';
        if (!endOfLine) telnet.data_->push_back(c);
    }
}

}  // namespace host
