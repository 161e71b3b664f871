/*
 * Runs one disc-reading job, on its own thread or the caller's, and picks the work routine from
 * the mode and output format. The progress setters call the observer only when the maximum or the
 * whole percentage changes. Results stay in the caller's settings object, from which ModalResult
 * is worked out once the job has ended.
 */
#include "drives/cd_read_thread.h"

const char* CdReadErrorText(int32_t code)
{
    switch (code) {
    case kCdReadNoMedium: return "No CD in CD-ROM";
    case kCdReadNoTrackInfo: return "Can not read CD track information";
    case kCdReadAudioTrack: return "It's Audio CD";
    case kCdReadSectorFailed: return "Failed to Read CD Sector";
    case kCdReadCannotCreate: return "Can not create output file";
    case kCdReadNoBootVolume: return "Can't found boot volume,this is nonbootable CD!";
    case kCdReadBadBootVolume: return "Unknown or Invalid boot volume";
    case kCdReadSectorsLost: return "Some sectors could not be read and were written as zeros";
    case kCdReadNoAudioRead: return "The drive cannot read the disc's audio tracks";
    case kCdReadWriteFailed: return "Failed to write the output file";
    default: return "Failed to make ISO!";
    }
}

bool CdReadObserver::ChooseTrack(const _Array<_CDC_TOC_DESC>&, uint32_t, int32_t*)
{
    return false;
}

// The settings are held by reference and the observer by pointer, so both must outlive the job; a
// null observer is allowed.
TCDReadThread::TCDReadThread(CdReadSettings& settings, int32_t mode, CdReadObserver* observer)
    : settings_(settings), mode_(mode), observer_(observer)
{
}

TCDReadThread::~TCDReadThread()
{
    Wait();
}

void TCDReadThread::Start()
{
    // Assigning over a joinable std::thread would terminate the program, so a second Start waits
    // for the first job.
    Wait();
    thread_ = std::thread([this] {
        Execute();
        if (observer_ != nullptr)
            observer_->Finished();
    });
}

void TCDReadThread::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

void TCDReadThread::Execute()
{
    if (mode_ != 1) {
        ExportBootImage();
        return;
    }
    switch (settings_.FormatIndex) {
    case kCdReadBinCue: ReadToBinCue(); break;
    case kCdReadNrg: ReadToNRG(); break;
    case kCdReadUif: ReadToUIF(); break;
    default: ReadToISO(); break;
    }
}

int TCDReadThread::ModalResult() const
{
    // Tested first, so a cancelled job with code 4 gives 1, not 2. A finished copy with lost
    // sectors, code 8, gives 2.
    if (settings_.Cancelled.load())
        return 1;
    return settings_.ErrorCode != 0 || settings_.UifError != 0 ? 2 : 1;
}

// The product is taken in 64 bits: 50,000,000 * 100 would overflow 32.
uint32_t TCDReadThread::Percent(uint32_t position) const
{
    // A volume of zero sectors shows an empty gauge rather than dividing by 0.
    return rangeMax_ == 0 ? 0 : static_cast<uint32_t>(uint64_t{position} * 100 / rangeMax_);
}

void TCDReadThread::ShowRange()
{
    if (observer_)
        observer_->ShowProgress(static_cast<uint32_t>(rangeMin_), rangeMax_, position_);
    lastPercent_ = Percent(position_);
}

void TCDReadThread::SetRange(int32_t minimum, uint32_t maximum)
{
    const uint32_t old = rangeMax_;
    rangeMax_ = maximum;
    rangeMin_ = minimum;
    position_ = 0;
    if (maximum != old || lastPercent_ != 0)
        ShowRange();
}

void TCDReadThread::SetPosition(uint32_t position)
{
    position_ = position;
    // With a maximum of 1000, positions 10 to 19 are all 1 percent and give one call; 20 gives the
    // next.
    if (Percent(position) != lastPercent_)
        ShowRange();
}

void TCDReadThread::SetProgress(uint32_t maximum, int32_t minimum, uint32_t position)
{
    // A new maximum is shown even at an equal percentage, as when 50 of 100 becomes 100 of 200.
    const uint32_t old = rangeMax_;
    rangeMax_ = maximum;
    rangeMin_ = minimum;
    position_ = position;
    if (maximum != old || Percent(position) != lastPercent_)
        ShowRange();
}
