#include "tools/view_page.h"

#include <string>
#include <vector>

namespace {

std::string Base64(const std::vector<unsigned char>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Inside a script element only "</script" ends it early; "<\/script" means the same to JavaScript.
std::string EscapeScript(const std::string& script) {
    std::string out;
    out.reserve(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out += script[i];
        }
    }
    return out;
}

}  // namespace

std::string MakeViewPage(const std::vector<unsigned char>& glb, const std::string& viewerScript,
                         const std::string& title) {
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + EscapeHtml(title) + "</title>\n";
    page +=
        "<style>\n"
        "html, body { margin: 0; height: 100%; overflow: hidden; background: #1d2129; color: #e8e8e8;\n"
        "  font: 13px system-ui, sans-serif; }\n"
        "#view { position: absolute; inset: 0; width: 100%; height: 100%; display: block; }\n"
        "#panel { position: absolute; top: 8px; left: 8px; max-height: calc(100% - 16px); overflow: auto;\n"
        "  min-width: 180px; padding: 8px 12px; background: rgba(20, 22, 28, 0.82); border-radius: 6px; }\n"
        "#panel h1 { font-size: 14px; margin: 0 0 6px; } #panel h2 { font-size: 12px; margin: 8px 0 2px;\n"
        "  color: #9fb4d8; text-transform: uppercase; letter-spacing: 0.05em; }\n"
        "#panel ul { margin: 0; padding-left: 16px; } #panel .note { color: #c9a96b; }\n"
        "</style>\n</head>\n<body>\n";
    page += "<canvas id=\"view\"></canvas>\n<div id=\"panel\"><h1>" + EscapeHtml(title) + "</h1></div>\n";
    page += "<script id=\"scene-glb\" type=\"application/octet-stream\">" + Base64(glb) + "</script>\n";
    page += "<script>\n" + EscapeScript(viewerScript) + "\n</script>\n</body>\n</html>\n";
    return page;
}
