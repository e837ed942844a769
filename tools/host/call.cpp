#include "tools/host/call.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "common/visitreport.h"
#include "platform/leagueconfig.h"
#include "platform/cp437.h"
#include "platform/host/consolesocket.h"
#include "platform/host/listener.h"
#include "platform/safefile.h"
#include "tools/common/plural.h"
#include "tools/host/doordropfile.h"
#include "tools/host/doorprocess.h"
#include "tools/host/nodedir.h"

namespace {

// A caller being turned away or saying goodbye gets this long to take the
// last words before the line is closed.
constexpr auto kLinger = std::chrono::seconds(2);
// The door's drop file names a line rate; the socket has none.
constexpr std::uint16_t kLineRate = 38400;

std::string ExitMeaning(int code) {
    if (code == 0) return "\r\nYou are back at the host's menu.\r\n";
    if (code == 1)
        return "\r\nThe door sent you back: the sysop returned you, or the door met an error (exit code 1).\r\n";
    return "\r\nThe door ended with an error (exit code " + std::to_string(code) + ").\r\n";
}

// A file the doors write, up to the limit; empty when there is none, and
// when it cannot be read, with a word why.
std::string ReadWhole(const std::string& path, host::LinkRule links, std::size_t limit = 4096);

// The league bulletin that tbqleague wrote in the door directory of the
// board's league.conf (the colour one for an ANSI caller); empty without a
// league or a bulletin, and when the league.conf cannot be read.
std::string LeagueBulletin(const std::string& leagueConf, bool colour) {
    if (leagueConf.empty()) return "";
    try {
        LeagueConfig league = ReadLeagueConfig(leagueConf);
        std::string text;
        if (colour)
            text = ReadWhole(LeagueFile(league, kLeagueBulletinColour), host::LinkRule::Through, kMaxPendingOutput / 2);
        return !text.empty() ? text
                             : ReadWhole(LeagueFile(league, kLeagueBulletinPlain), host::LinkRule::Through,
                                         kMaxPendingOutput / 2);
    } catch (const std::exception&) {
        return "";
    }
}

std::string ReadWhole(const std::string& path, host::LinkRule links, std::size_t limit) {
    host::FileText file = host::ReadFileWhole(path, limit, links);
    if (!file.read && file.error != ENOENT) std::cerr << "tbqhost: " << file.why << "\n";
    return file.text;
}

// A caller beyond the last node gets these words at once and is not kept
// waiting for them: they fit a new socket's send buffer.
void TellBusy(int fd, const std::string& words) {
    send(fd, words.data(), words.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
}

// Where a node's door reports its visit.
std::string ReportPath(const std::string& nodeDir) { return nodeDir + "/visit.txt"; }

std::optional<VisitReport> DoorReport(const std::string& nodeDir) {
    return ParseVisitReport(ReadWhole(ReportPath(nodeDir), host::LinkRule::Refuse));
}

std::string ConsolePath(const std::string& nodeDir) {
    const char* setting = std::getenv("TBQ_CONSOLE");
    if (setting && std::string(setting) == "none") return "none";
    return nodeDir + "/" + console::kDefaultSocketFile;
}

}  // namespace

Call::Call(CallContext& context, int fd, int node)
    : context_(context),
      fd_(fd),
      node_(node),
      dialogue_(context.config.utf8, !LeagueBulletin(context.config.league, false).empty()),
      start_(std::time(nullptr)),
      line_(context.loop, fd, [this](bool readable, bool writable) { OnLine(readable, writable); }),
      timer_(context.loop, [this] { OnDeadline(); }) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Call::~Call() {
    line_.Close();
    if (doorEnd_) doorEnd_->Close();
    if (fd_ >= 0) close(fd_);
}

void Call::Greet() {
    telnet_.Offer(wire_);
    std::string text;
    dialogue_.Start(node_, text);
    Say(text);
    deadline_ = Clock::now() + std::chrono::seconds(context_.config.idleSeconds);
    Flush();
    Rearm();
}

void Call::TurnAway(const std::string& words, bool linger) {
    Say(words);
    TellBusy(fd_, wire_);
    wire_.clear();
    if (!linger) {
        line_.Close();
        DrainAndClose(fd_);
        fd_ = -1;
        context_.ended(*this);
        return;
    }
    shutDown_ = true;
    state_ = State::Closing;
    ++context_.lingering;
    deadline_ = Clock::now() + kLinger;
    Rearm();
}

RunningDoor* Call::DoorToStop() {
    if (state_ != State::InDoor) return nullptr;
    doorEnd_->Close();
    return &door_;
}

void Call::HostStops(std::optional<int> doorCode) {
    if (state_ == State::InDoor && doorCode) context_.log->Visit(DoorVisit(), *doorCode);
    if (fd_ < 0) return;
    if (state_ != State::Closing) ++context_.lingering;
    state_ = State::Closing;
    Say("\r\nThe host is shutting down. Goodbye.\r\n");
    Flush();
    Drop("host stopped");
}

void Call::OnLine(bool readable, bool writable) {
    if (writable) Flush();
    // Keys held back while the output was at its bound.
    if (fd_ >= 0 && !keys_.empty() && !bound_.Full()) TakeKeys();
    if (fd_ >= 0 && state_ != State::DoorStarting && readable) Read();
    Rearm();
}

void Call::OnDeadline() {
    Clock::time_point now = Clock::now();
    // A caller whose keys wait unread because the output is not taken is
    // not idle: the caller stopped reading.
    if (bound_.Expired(now) || (bound_.Full() && now >= deadline_)) {
        Drop("caller stopped reading");
    } else if (now >= deadline_) {
        if (state_ == State::Talking)
            Idle();
        else
            Drop("caller stopped reading");
    }
    Rearm();
}

void Call::Rearm() {
    if (fd_ < 0) return;
    if (state_ == State::InDoor) {
        line_.Want(false, false);
        timer_.Cancel();
        return;
    }
    // Keys held back at the bound are taken once the line has room again.
    bool keysWait = !keys_.empty() && !bound_.Full();
    bool writes = !wire_.empty() || keysWait || state_ == State::DoorStarting;
    // No more of a caller's keys while the last ones wait.
    bool reads = state_ == State::Closing || (state_ == State::Talking && keys_.empty() && !bound_.Full());
    line_.Want(reads, writes);
    timer_.At(bound_.Full() ? std::min(deadline_, bound_.Deadline()) : deadline_);
}

void Call::Read() {
    char bytes[4096];
    ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        Drop("caller hung up");  // a caller already leaving is logged already
        return;
    }
    if (state_ == State::Closing) return;  // what a leaving caller still sends is dropped
    telnet_.Receive(bytes, static_cast<std::size_t>(got), keys_, wire_);
    bound_.Note(wire_.size(), Clock::now());
    keysArrived_ = Clock::now();
    deadline_ = keysArrived_ + std::chrono::seconds(context_.config.idleSeconds);
    TakeKeys();
}

// The dialogue takes keys while the caller's output is below its bound; the
// rest wait, and no more is read from the caller until they are taken.
void Call::TakeKeys() {
    std::size_t taken = 0;
    while (taken < keys_.size() && state_ == State::Talking && !bound_.Full()) {
        std::string text;
        MenuChoice choice = dialogue_.Key(static_cast<unsigned char>(keys_[taken++]), text, keysArrived_);
        Say(text);
        Choose(choice);
    }
    keys_.erase(0, taken);
    // Keys after a choice are not the host's: the door's come from the socket.
    if (state_ != State::Talking) keys_.clear();
    Flush();
}

void Call::Choose(MenuChoice choice) {
    switch (choice) {
        case MenuChoice::None:
            break;
        case MenuChoice::Play:
            state_ = State::DoorStarting;
            deadline_ = Clock::now() + kLinger;
            break;
        case MenuChoice::TopTen:
        case MenuChoice::League: {
            if (choice == MenuChoice::TopTen)
                ShowTopTen();
            else
                Say(LeagueBulletin(context_.config.league, dialogue_.Ansi()));
            std::string menu;
            dialogue_.ShowMenu(menu);
            Say(menu);
            break;
        }
        case MenuChoice::Goodbye:
            BeginClosing("goodbye");
            break;
    }
}

void Call::Say(const std::string& text) {
    if (!context_.config.utf8) {
        telnet_.Send(text.data(), text.size(), wire_);
        return;
    }
    std::string coded = Cp437ToUtf8(text, Cp437Controls::Kept);
    telnet_.Send(coded.data(), coded.size(), wire_);
    bound_.Note(wire_.size(), Clock::now());
}

void Call::Flush() {
    while (!wire_.empty() && fd_ >= 0) {
        ssize_t sent = send(fd_, wire_.data(), wire_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            Drop("caller hung up");
            return;
        }
        wire_.erase(0, static_cast<std::size_t>(sent));
        bound_.Note(wire_.size(), Clock::now());
    }
    if (fd_ < 0) return;
    if (state_ == State::DoorStarting) RunDoor();
    if (state_ == State::Closing && !shutDown_) {
        shutdown(fd_, SHUT_WR);
        shutDown_ = true;
    }
}

// The colour bulletin for an ANSI caller, the plain one otherwise (and when
// no colour one has been written yet): the files the door writes through
// "/P D:\TBQUOMBL" with drive D: the host's directory. The door leaves an
// empty plain bulletin when it finds none.
void Call::ShowTopTen() {
    const std::string& dir = context_.config.dir;
    std::string bulletin;
    // The door writes its bulletins through a link the sysop put there.
    if (dialogue_.Ansi()) bulletin = ReadWhole(dir + "/TBQUOMBL.CLR", host::LinkRule::Through, kMaxPendingOutput / 2);
    if (bulletin.empty()) bulletin = ReadWhole(dir + "/TBQUOMBL.BBS", host::LinkRule::Through, kMaxPendingOutput / 2);
    Say(!bulletin.empty() ? bulletin : "Nobody is on the top-ten list yet: play a game and be the first!\r\n");
}

void Call::RunDoor() {
    const HostConfig& config = context_.config;
    const std::string nodeDir = NodeDir(config.dir, node_);
    try {
        PrepareNodeDir(config.dir, node_, FindQuestionFile(config.dir));
        UserRecord user = LookUpUser(context_.users, dialogue_.Name());
        WriteDoorDropFile(nodeDir,
                          DoorCaller{dialogue_.Name(), user.securityLevel, user.minutes, dialogue_.Ansi(), kLineRate});
        DoorStart start;
        start.program = config.door;
        start.args = {"/P", kBulletinDosPath};
        start.args.insert(start.args.end(), config.doorArgs.begin(), config.doorArgs.end());
        start.dir = nodeDir;
        start.environment = DoorEnvironment(config.dir, config.utf8, config.board);
        start.environment.push_back(std::string(kVisitReportVariable) + "=" + ReportPath(nodeDir));
        // The node's console socket for tbqwatch (unless the sysop turned
        // them off), and the host's log for the door's word of its viewers.
        start.environment.push_back("TBQ_CONSOLE=" + ConsolePath(nodeDir));
        start.environment.push_back("TBQ_NODE=" + std::to_string(node_));
        if (config.log != "-") start.environment.push_back("TBQ_LOG=" + config.log);
        if (!config.league.empty()) start.environment.push_back(std::string(kLeagueVariable) + "=" + config.league);
        unlink(ReportPath(nodeDir).c_str());  // the last visit's is not this one's
        start.socket = fd_;
        // The host's loop keeps the socket non-blocking; the door expects
        // it as a BBS hands it over.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        start.output = nodeDir + "/door.out";
        door_ = ::StartDoor(start);
    } catch (const std::exception& error) {
        std::cerr << "tbqhost: node " << node_ << ": " << error.what() << "\n";
        state_ = State::Talking;
        deadline_ = Clock::now() + std::chrono::seconds(config.idleSeconds);
        std::string menu;
        dialogue_.ShowMenu(menu);
        Say("The door cannot be started just now.\r\n" + menu);
        Flush();
        return;
    }
    state_ = State::InDoor;
    doorStart_ = std::time(nullptr);
    doorEnd_ = std::make_unique<Watch>(context_.loop, door_.pidfd, [this](bool, bool) {
        DoorEnded();
        Rearm();
    });
    doorEnd_->Want(true, false);
}

VisitRecord Call::DoorVisit() const {
    VisitRecord visit{node_, dialogue_.Name(), doorStart_, std::time(nullptr)};
    if (std::optional<VisitReport> report = DoorReport(NodeDir(context_.config.dir, node_))) {
        visit.answers = report->answers;
        visit.ended = report->ended;
    }
    return visit;
}

void Call::DoorEnded() {
    doorEnd_->Close();  // before the pidfd closes
    int code = ReapDoor(door_);
    const VisitRecord visit = DoorVisit();
    context_.log->Visit(visit, code);
    state_ = State::Talking;
    // The door hangs up by shutting the socket down; a caller who dropped
    // has sent the end of the stream. Either way there is nobody to talk to.
    pollfd line{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&line, 1, 0) < 0 || (line.revents & (POLLHUP | POLLERR | POLLRDHUP))) {
        Drop(LineGoneInDoor(visit.ended));
        return;
    }
    std::string menu;
    dialogue_.ShowMenu(menu);
    Say(ExitMeaning(code) + menu);
    deadline_ = Clock::now() + std::chrono::seconds(context_.config.idleSeconds);
    Flush();
}

void Call::Idle() {
    Say("\r\n\r\nNo key for " + Counted(context_.config.idleSeconds, "second") + ": goodbye.\r\n");
    BeginClosing("idle");
    Flush();
}

void Call::EndCall(const std::string& ending) {
    if (node_ == 0) return;
    context_.log->Call(VisitRecord{node_, dialogue_.Name(), start_, std::time(nullptr)}, ending);
    context_.freeNode(node_);
    node_ = 0;
}

void Call::BeginClosing(const std::string& ending) {
    EndCall(ending);
    if (state_ != State::Closing) ++context_.lingering;
    state_ = State::Closing;
    deadline_ = Clock::now() + kLinger;
}

void Call::Drop(const std::string& ending) {
    EndCall(ending);
    if (state_ == State::Closing) --context_.lingering;
    line_.Close();
    timer_.Cancel();
    close(fd_);
    fd_ = -1;
    context_.ended(*this);
}
