#include "tools/host/webfiles.h"

#include <iterator>

// Each file is assembled into the program as it stands in the build (the
// paths come from CMake), between a start and an end symbol.
#define TBQ_WEB_FILE(name, path) \
    asm(".section .rodata\n"     \
        ".balign 16\n"           \
        ".global tbq_web_" #name \
        "_start\n"               \
        ".hidden tbq_web_" #name \
        "_start\n"               \
        "tbq_web_" #name         \
        "_start:\n"              \
        ".incbin \"" path        \
        "\"\n"                   \
        ".global tbq_web_" #name \
        "_end\n"                 \
        ".hidden tbq_web_" #name \
        "_end\n"                 \
        "tbq_web_" #name         \
        "_end:\n"                \
        ".previous\n");          \
    extern "C" const char tbq_web_##name##_start[], tbq_web_##name##_end[]

TBQ_WEB_FILE(page, TBQ_WEB_PAGE);
TBQ_WEB_FILE(script, TBQ_WEB_SCRIPT);
TBQ_WEB_FILE(style, TBQ_WEB_STYLE);
TBQ_WEB_FILE(icon, TBQ_WEB_ICON);
TBQ_WEB_FILE(xterm_script, TBQ_WEB_XTERM_SCRIPT);
TBQ_WEB_FILE(xterm_style, TBQ_WEB_XTERM_STYLE);
TBQ_WEB_FILE(font, TBQ_WEB_FONT);

namespace {

// The length is the distance between the symbols, because the embedded bytes have no terminating
// zero.
#define TBQ_WEB_BODY(name) std::string_view(tbq_web_##name##_start, tbq_web_##name##_end - tbq_web_##name##_start)

const WebFile kFiles[] = {
    {"/", "text/html; charset=utf-8", TBQ_WEB_BODY(page)},
    {"/tbq.js", "text/javascript; charset=utf-8", TBQ_WEB_BODY(script)},
    {"/tbq.css", "text/css; charset=utf-8", TBQ_WEB_BODY(style)},
    // The page names its icon; a browser that asks for the old name anyway
    // gets the same one.
    {"/favicon.svg", "image/svg+xml", TBQ_WEB_BODY(icon)},
    {"/favicon.ico", "image/svg+xml", TBQ_WEB_BODY(icon)},
    {"/xterm.js", "text/javascript; charset=utf-8", TBQ_WEB_BODY(xterm_script)},
    {"/xterm.css", "text/css; charset=utf-8", TBQ_WEB_BODY(xterm_style)},
    {"/mono.ttf", "font/ttf", TBQ_WEB_BODY(font)},
};

}  // namespace

// The comparison is exact, so "/TBQ.js" finds nothing; a pointer returned here stays valid until
// the program ends.
const WebFile* FindWebFile(std::string_view path) {
    for (const WebFile& file : kFiles)
        if (file.path == path) return &file;
    return nullptr;
}
