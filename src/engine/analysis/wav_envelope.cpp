#include "engine/analysis/wav_envelope.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tarnwick {

namespace {

std::uint32_t little_endian(const char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace

std::optional<SoundEnvelope> read_wav_envelope(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char header[12];
    if (!in.read(header, sizeof header) || std::string(header, 4) != "RIFF" ||
        std::string(header + 8, 4) != "WAVE")
        return std::nullopt;
    int sample_rate = 0;
    bool mono_pcm16 = false;
    std::uint64_t data_size = 0;
    // Chunks until "data"; ffmpeg writes "fmt " and a "LIST" of tags before it.
    while (true) {
        char chunk[8];
        if (!in.read(chunk, sizeof chunk))
            return std::nullopt;
        const std::string id(chunk, 4);
        const std::uint32_t size = little_endian(chunk + 4, 4);
        if (id == "data") {
            data_size = size;
            break;
        }
        if (id == "fmt ") {
            std::vector<char> format(size);
            if (size < 16 || !in.read(format.data(), size))
                return std::nullopt;
            const std::uint32_t tag = little_endian(format.data(), 2);
            // PCM, or the extensible form ffmpeg may use.
            mono_pcm16 = (tag == 1 || tag == 0xFFFE) && little_endian(format.data() + 2, 2) == 1 &&
                         little_endian(format.data() + 14, 2) == 16;
            sample_rate = static_cast<int>(little_endian(format.data() + 4, 4));
            if (size % 2)
                in.ignore(1);
            continue;
        }
        in.ignore(static_cast<std::streamsize>(size) + size % 2);
    }
    if (!mono_pcm16 || sample_rate <= 0)
        return std::nullopt;
    // A stated size of 0 or 0xFFFFFFFF is a placeholder of a writer that could not go back to
    // fill it in: then the data runs to the end of the file.
    std::uint64_t left = data_size == 0 || data_size == 0xFFFFFFFFu ? UINT64_MAX : data_size;
    SoundEnvelopeBuilder builder(sample_rate);
    std::vector<char> piece(1 << 16);
    while (in && left > 0) {
        const auto wanted =
            static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), left));
        in.read(piece.data(), wanted);
        const auto got = static_cast<std::size_t>(in.gcount());
        builder.add_bytes(std::string_view(piece.data(), got));
        left -= got;
    }
    return builder.finish();
}

}  // namespace tarnwick
