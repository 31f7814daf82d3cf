#include "kivo_json/src/json_parse.h"

#include <string>

namespace {

// The deepest nesting of arrays and objects in the text, found without
// building anything; stops at the first level beyond `maxDepth`.
void checkDepth(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                throw JsonDepthError("nested deeper than " + std::to_string(maxDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth; // unbalanced text is the parser's to reject
        }
    }
}

} // namespace

Json parseJson(std::string_view text, int maxDepth)
{
    checkDepth(text, maxDepth);
    return Json::parse(text.begin(), text.end());
}
