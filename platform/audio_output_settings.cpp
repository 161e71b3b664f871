// Which output new audio sinks use, and making them.
#include "platform/alsa_audio_output.h"
#include "platform/audio_sink.h"
#include "platform/capture_audio_output.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace orvel::platform {

namespace {

std::mutex settings_mutex;
// Empty means that the environment decides.
std::optional<AudioOutputSettings> chosen_settings;

// An unset variable and an empty one both come back as an empty string, so the parser treats them
// alike.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

AudioOutputSettings AudioOutputSettingsFromEnvironment()
{
    AudioOutputSettings settings;
    std::string output = Environment("ORVEL_AUDIO_OUTPUT");
    // The split is at the first colon, so later ones stay in the argument: "capture:/tmp/a:b"
    // gives kind "capture" and argument "/tmp/a:b". Without a colon, find returns npos and kind is
    // the whole string.
    std::string kind = output.substr(0, output.find(':'));
    std::string argument = output.find(':') == std::string::npos ? "" : output.substr(output.find(':') + 1);
    if (kind.empty() || kind == "alsa") {
        settings.kind = AudioOutputSettings::Kind::Alsa;
        // "alsa:" with nothing after it keeps the default device.
        if (!argument.empty())
            settings.alsa_device = argument;
    } else if (kind == "capture") {
        settings.kind = AudioOutputSettings::Kind::Capture;
        settings.capture_path = argument;
    } else {
        settings.kind = AudioOutputSettings::Kind::Invalid;
    }
    std::string pace = Environment("ORVEL_AUDIO_PACE");
    // Checked last, so an unknown pace makes even a valid output Invalid, ALSA included, though
    // only the capture output is given the pace.
    if (pace == "instant")
        settings.real_time = false;
    else if (!pace.empty() && pace != "realtime")
        settings.kind = AudioOutputSettings::Kind::Invalid;
    return settings;
}

// Sinks already made keep the back end they were built with.
void SetAudioOutputSettings(const AudioOutputSettings& settings)
{
    std::lock_guard lock(settings_mutex);
    chosen_settings = settings;
}

void ClearAudioOutputSettings()
{
    std::lock_guard lock(settings_mutex);
    chosen_settings.reset();
}

AudioOutputSettings CurrentAudioOutputSettings()
{
    {
        std::lock_guard lock(settings_mutex);
        // Copied under the lock, so a concurrent Set or Clear cannot change it halfway.
        if (chosen_settings)
            return *chosen_settings;
    }
    return AudioOutputSettingsFromEnvironment();
}

std::unique_ptr<AudioSink> CreateAudioSink(const AudioOutputSettings& settings)
{
    std::unique_ptr<AudioBackend> backend;
    switch (settings.kind) {
    case AudioOutputSettings::Kind::Alsa:
        backend = std::make_unique<AlsaAudioOutput>(settings.alsa_device);
        break;
    case AudioOutputSettings::Kind::Capture:
        backend = std::make_unique<CaptureAudioOutput>(settings.capture_path, settings.real_time);
        break;
    case AudioOutputSettings::Kind::Invalid:
        break;  // the sink refuses to open with kAudioBadSetting
    }
    return std::make_unique<AudioSink>(std::move(backend));
}

std::unique_ptr<AudioSink> CreateAudioSink()
{
    return CreateAudioSink(CurrentAudioOutputSettings());
}

}  // namespace orvel::platform
