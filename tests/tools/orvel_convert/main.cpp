// orvel_convert KIND SRC DST [SESSION]: runs one converter and exits with its
// status code.  KIND is iso2bin, bin2iso, any2iso, any2bin, image-iso,
// image-bincue or image-nrg; SESSION, for a multi-session source, is the
// session the chooser answers with.  The floppy copies run against an image
// file standing in for the drive: floppy-read DISK IMAGE and
// floppy-write IMAGE DISK.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagefiles/image_conversion.h"
#include "imagefiles/image_converters.h"
#include "platform/floppy_device.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: orvel_convert KIND SRC DST [SESSION]\n"
                 "KIND: iso2bin bin2iso any2iso any2bin image-iso image-bincue image-nrg floppy-read floppy-write\n");
    return 64;
}

int RunImage(int format, const std::string& source, const std::string& target, int session)
{
    ImageConversionJob job;
    job.SourcePath = source;
    job.TargetPath = target;
    job.OutputFormat = format;
    if (session > 0) {
        job.ChooseSession = [session](OrvelFile*, int* chosen) {
            *chosen = session;
            return true;
        };
    }
    return RunImageConversion(job, {});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return Usage();
    const std::string kind = argv[1], source = argv[2], target = argv[3];
    const int session = argc == 5 ? std::atoi(argv[4]) : 0;
    const ConvertObserver none;
    if (kind == "iso2bin")
        return IsoToBin(source, target, none);
    if (kind == "bin2iso")
        return BinToIso(source, target, none);
    if (kind == "any2iso")
        return AnyToIso(source, target, none);
    if (kind == "any2bin")
        return AnyToBin(source, target, none);
    if (kind == "image-iso")
        return RunImage(kOutputIso, source, target, session);
    if (kind == "image-bincue")
        return RunImage(kOutputBinCue, source, target, session);
    if (kind == "image-nrg")
        return RunImage(kOutputNrg, source, target, session);
    if (kind == "floppy-read") {
        orvel::platform::FakeFloppyDevice disk(source);
        return FloppyRead(disk, target, none);
    }
    if (kind == "floppy-write") {
        orvel::platform::FakeFloppyDevice disk(target);
        return FloppyWrite(disk, source, none);
    }
    return Usage();
}
