#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// Turns CRLF pairs and lone CRs into "\n" in a stream that arrives in pieces. A CR at the end of
// one piece and an LF at the start of the next still make a single "\n".
class LineBreakNormalizer {
public:
    void append(std::string_view bytes, std::string& out);

private:
    bool after_cr_ = false;
};

}  // namespace tarnwick::platform
