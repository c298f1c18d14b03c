#pragma once

#include <filesystem>
#include <optional>

#include "engine/analysis/sound_envelope.h"

namespace tarnwick {

// The envelope of a mono 16-bit PCM WAV file (the per-clip pipeline's "audio.wav"), read in
// pieces so that no more than a piece of samples is held. Nothing when the file cannot be read or
// is not mono 16-bit PCM.
std::optional<SoundEnvelope> read_wav_envelope(const std::filesystem::path& path);

}  // namespace tarnwick
