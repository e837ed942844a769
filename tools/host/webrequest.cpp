/*
 * Judges an HTTP request head from the bytes received so far and writes the answer for one that is
 * refused. JudgeRequestHead keeps nothing between calls: it starts again from the first byte
 * whenever the text has grown. It checks the request line first, then waits for the blank line,
 * then goes through the fields and asks ServesHost about the name in Host.
 */
#include "tools/host/webrequest.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

struct Status {
    int code;
    const char* reason;
};

const Status kStatuses[] = {
    {400, "Bad Request"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {421, "Misdirected Request"},
    {431, "Request Header Fields Too Large"},
};

bool TokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The test for empty text is needed because all_of is true of an empty range.
bool Token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), TokenChar); }

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool AddressLiteral(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

bool Loopback(const std::string& address) { return address == "::1" || address.starts_with("127."); }

// The request line: its status (0 while it is fine).
int JudgeRequestLine(std::string_view line) {
    // The outer spaces split the line, so a further one lands in the target and is refused there:
    // "GET /a b HTTP/1.1" has the target "/a b". With a single space, first equals second.
    std::size_t first = line.find(' '), second = line.rfind(' ');
    if (first == std::string_view::npos || first == second) return 400;
    std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
                     version = line.substr(second + 1);
    if (!Token(method) || target.empty() || target.front() != '/' ||
        target.find_first_of(" \t") != std::string_view::npos || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return 400;
    // Methods are compared with their case, so "get" is answered with 405.
    return method == "GET" || method == "HEAD" ? 0 : 405;
}

}  // namespace

bool ServesHost(std::string_view host, const WebHostNames& names) {
    std::string_view name = host;
    if (name.starts_with('[')) {
        std::size_t close = name.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        // For "[::1]:8080" the bracket closes at 4, and the three characters from 1 give "::1".
        name = name.substr(1, close - 1);
    } else if (std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    if (name.empty()) return false;
    // Addresses are compared as text, so another spelling of the same IPv6 address does not match
    // here.
    const std::string lower = Lower(name), address = Lower(names.address);
    if (lower == address) return true;
    if (lower == "localhost" && Loopback(address)) return true;
    if ((address == "0.0.0.0" || address == "::") && AddressLiteral(lower)) return true;
    return std::find(names.listed.begin(), names.listed.end(), lower) != names.listed.end();
}

RequestVerdict JudgeRequestHead(std::string_view bytes, const WebHostNames& names) {
    std::size_t lineEnd = bytes.find("\r\n");
    // Without a line end there is no request line to judge yet; past the limit there never will be
    // one that fits.
    if (lineEnd == std::string_view::npos) return {bytes.size() > kMaxRequestHead ? 400 : 0, 0};
    if (int status = JudgeRequestLine(bytes.substr(0, lineEnd))) return {status, 0};
    // The search starts at the request line's own end, so a blank line right after it is found
    // too; such a head has no fields and fails for want of a Host.
    std::size_t headEnd = bytes.find("\r\n\r\n", lineEnd);
    // A head of exactly 2048 bytes, blank line included, still passes. A longer one gets 431 once
    // more than 2048 bytes are here.
    if (headEnd == std::string_view::npos || headEnd + 4 > kMaxRequestHead)
        return {bytes.size() > kMaxRequestHead ? 431 : 0, 0};
    int hosts = 0;
    bool served = false, upgrade = false;
    for (std::size_t pos = lineEnd + 2; pos < headEnd + 2;) {
        std::size_t end = bytes.find("\r\n", pos);
        std::string_view field = bytes.substr(pos, end - pos);
        pos = end + 2;
        std::size_t colon = field.find(':');
        // A space before the colon, or a line folded onto the next, leaves a name that is no
        // token.
        if (colon == std::string_view::npos || !Token(field.substr(0, colon))) return {400, 0};
        const std::string name = Lower(field.substr(0, colon));
        if (name == "upgrade") upgrade = Lower(Trim(field.substr(colon + 1))) == "websocket";
        if (name != "host") continue;
        ++hosts;
        served = ServesHost(Trim(field.substr(colon + 1)), names);
    }
    // Two Host fields are refused even if both are served, so it does not matter that the loop
    // keeps only the last one's result.
    if (hosts != 1) return {400, 0};
    if (!served) return {421, 0};
    return {200, headEnd + 4, upgrade};
}

std::string RefusalText(int status) {
    // Stands for a status the table lacks; the number is still sent as given.
    const char* reason = "Bad Request";
    for (const Status& known : kStatuses)
        if (known.code == status) reason = known.reason;
    std::string body = std::string(reason) + "\n";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nServer: tbqhost\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n";
    if (status == 405) text += "Allow: GET, HEAD\r\n";
    return text + "\r\n" + body;
}
