// The audio CD verbs of avdisc_tool:
//   audio CUE FILE...                 a document of the WAV and MP3 files,
//                                     saved as CUE and its BIN
//   audio-extract CUE FOLDER wav|mp3  every track of an audio image written
//                                     to FOLDER (existing files are kept)
#include <cstdio>
#include <cstring>

#include "avdiscs/audio_control.h"
#include "tests/tools/avdisc_tool/avdisc_verbs.h"

namespace {

int RunAudio(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::fprintf(stderr, "audio: CUE and at least one FILE wanted\n");
        return 2;
    }
    TOrvelAudioControl document;
    for (size_t i = 1; i < args.size(); ++i) {
        if (int status = document.AppendFile(args[i].c_str())) {
            std::fprintf(stderr, "audio: %s refused (%d)\n", args[i].c_str(), status);
            return status;
        }
    }
    if (int status = document.SaveBinCue(args[0].c_str(), nullptr, nullptr)) {
        std::fprintf(stderr, "audio: save failed (%d)\n", status);
        return status;
    }
    return 0;
}

int RunAudioExtract(const std::vector<std::string>& args)
{
    if (args.size() != 3 || (args[2] != "wav" && args[2] != "mp3")) {
        std::fprintf(stderr, "audio-extract: CUE FOLDER wav|mp3 wanted\n");
        return 2;
    }
    TOrvelAudioControl document;
    if (int status = document.LoadCueImage(args[0].c_str(), nullptr, nullptr)) {
        std::fprintf(stderr, "audio-extract: %s cannot be loaded (%d)\n", args[0].c_str(), status);
        return status;
    }
    const bool mp3 = args[2] == "mp3";
    for (TOrvelAudioTrack* track : document.Tracks) {
        int status = mp3 ? track->ExtractToMp3(args[1].c_str(), false, nullptr, nullptr)
                         : track->ExtractToWave(args[1].c_str(), false, nullptr, nullptr);
        if (status) {
            std::fprintf(stderr, "audio-extract: %s failed (%d)\n", track->Name.c_str(), status);
            return status;
        }
    }
    return 0;
}

const AvdiscVerbRegistration kAudio{{"audio", "CUE FILE...", RunAudio}};
const AvdiscVerbRegistration kAudioExtract{{"audio-extract", "CUE FOLDER wav|mp3", RunAudioExtract}};

}  // namespace
