// The UIF reader over arbitrary bytes: the trailer check, the password check,
// the run table, every run, and the stored descriptor and file chunks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/uif_file.h"

namespace {

// The seed corpus's protected images use this password.
int AnswerPassword(OrvelFile* file, int, uintptr_t, int*)
{
    static_cast<OrvelUIFFile*>(file)->SetPassword("fuzz");
    return 0;
}

uint8_t Progress(void*, uint64_t, uint64_t)
{
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/orvel_fuzz_uif_" + std::to_string(getpid()) + ".uif";
    if (!WriteFuzzInputTo(path, data, size))
        return 0;

    uint16_t type = 0;
    IsUIFImage(path.c_str(), &type);
    VerifyUIFImage(path.c_str(), &Progress, nullptr);
    OrvelUIFFile file;
    file.Callback = &AnswerPassword;
    if (file.Open(path.c_str(), "rb")) {
        std::vector<uint8_t> buffer(1 << 16);
        // Bounded: a claimed image size may be far larger than the input.
        for (int i = 0; i < 64 && file.Read(buffer.data(), buffer.size()) == buffer.size(); ++i) {
        }
        file.Seek(-4096, 2);
        file.Seek(int64_t(file.Size / 2), 0);
        file.Read(buffer.data(), 5000);
        _bufferPtr<char> block;
        file.ReadBlock(orvel::uif::kTagDescriptor, block);
        file.ReadBlock(orvel::uif::kTagStoredFiles, block);
        std::vector<uint8_t> run;
        for (int i = 0; i < 4; ++i)
            file.LoadRun(i, run);
    }
    std::remove(path.c_str());
    return 0;
}
