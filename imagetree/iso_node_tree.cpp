#include "imagetree/iso_node_tree.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"

namespace {

constexpr uint32_t kEmptyDirEstimate = 68;  // the "." and ".." records

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Room for n more, growing geometrically: exact reserves made by many
// small calls would copy the whole vector each time.
template <typename T>
void MakeRoom(std::vector<T>& items, size_t n)
{
    if (items.capacity() - items.size() < n)
        items.reserve(std::max(items.size() + n, 2 * items.capacity()));
}

// Gives a removed folder's sectors back and destroys it on a thread of its
// document's own owner, so that a large folder does not hold up the edit.
// The folder must no longer be linked into the tree.
void RunAndDeleteInBackground(OrvelISONodeObject* node)
{
    node->Control->Background.Start([node] {
        node->ReleaseSectors();
        delete node;
    });
}

bool IsUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The largest cut of at most n bytes from the front that ends on a character
// boundary.
size_t CharacterCut(const std::string& text, size_t n)
{
    n = std::min(n, text.size());
    while (n > 0 && n < text.size() && IsUtf8Continuation(static_cast<unsigned char>(text[n])))
        --n;
    return n;
}

uint32_t IsoRecordSize(size_t nameLength)
{
    const uint32_t size = 33 + static_cast<uint32_t>(nameLength);
    return size + (size & 1);
}

uint32_t JolietRecordSize(size_t nameLength)
{
    return 34 + 2 * static_cast<uint32_t>(nameLength);
}

// Upper-cased byte comparison: '_' sorts after the letters.
int CompareUpper(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

OrvelISONodeTree::OrvelISONodeTree(OrvelISOControl* control, OrvelISONodeTree* parent, const char* name)
    : OrvelISONodeObject(control), Parent(parent)
{
    Kind = kNodeKindFolder;
    Name = name ? name : "";
    UpdateDirSize();
}

OrvelISONodeTree::~OrvelISONodeTree()
{
    if (Parent) {
        ReleaseSectors();
        return;
    }
    // The root refuses ReleaseSectors; it lets go of its subtree itself.
    ClearChildren();
    ISODirSize = JolietDirSize = kEmptyDirEstimate;
    UpdateDirSize();
    SetModified(1);
    ReleaseSectorsBase();
}

void OrvelISONodeTree::ClearChildren()
{
    for (OrvelISONodeObject* child : Children) {
        if (child == this)
            continue;
        child->ReleaseSectors();
        delete child;
    }
    Children.clear();
    childMakes_ = 0;
    std::vector<PendingShortName>().swap(pendingShortNames_);
    std::vector<GoneShortName>().swap(pendingGone_);
    shortNamesPending_.store(false, std::memory_order_release);
    nameIndex_.clear();
    nameIndexBuilt_.store(false, std::memory_order_release);
    shortNames_.Clear();
    shortNameGroups_.clear();
    shortNameHints_.clear();
}

int OrvelISONodeTree::ReleaseSectors()
{
    if (!Parent)
        return kImageFailed;
    ClearChildren();
    ISODirSize = JolietDirSize = kEmptyDirEstimate;
    UpdateDirSize();
    SetModified(1);
    // The directories saves in place left where they lay go with the
    // folder, as a removed file's data does: until the next save is
    // committed the image on disk still lists them, and that save holds
    // back whatever the disk uses.
    if (!Control->DiscardingTree) {
        if (HeldIsoSectors)
            Control->SectorMap.ReleaseRange(nullptr, HeldIsoDirectory, HeldIsoSectors);
        if (HeldJolietSectors)
            Control->SectorMap.ReleaseRange(nullptr, HeldJolietDirectory, HeldJolietSectors);
    }
    HeldIsoDirectory = HeldIsoSectors = HeldJolietDirectory = HeldJolietSectors = 0;
    return ReleaseSectorsBase();
}

void OrvelISONodeTree::DeleteChildren()
{
    ClearChildren();
    ISODirSize = JolietDirSize = kEmptyDirEstimate;
    UpdateDirSize();
    TotalBytes = 0;
}

void OrvelISONodeTree::ReserveChildren(size_t count)
{
    Children.reserve(Children.size() + count);
}

int OrvelISONodeTree::SetName(const char* name)
{
    if (!name)
        return 0;
    const bool linked = Parent && Parent->HoldsChild(this);
    if (linked) {
        if (int status = Parent->CheckChildName(this, name))
            return status;
        Parent->UnindexName(this);
    }
    SetNameBase(name);
    if (linked)
        Parent->IndexName(this);
    return 0;
}

// Placement rule of a directory estimate: a record that would run past the
// end of the current sector starts the next one.
void OrvelISONodeTree::GrowEstimate(uint32_t& estimate, uint32_t record, uint32_t sectorSize)
{
    const uint32_t next = (estimate & ~(sectorSize - 1)) + sectorSize;
    estimate = estimate + record > next ? next + record : estimate + record;
}

// The directory occupies whole sectors of its ISO 9660 estimate, or of the
// Joliet one when Joliet is in use.  When the count refuses to grow, the old
// size and count stay as they were.
int OrvelISONodeTree::UpdateDirSize()
{
    const uint32_t sector = Control->SectorSize;
    const uint64_t estimate = Control->JolietInUse == 1 ? JolietDirSize : ISODirSize;
    const uint64_t wanted = (estimate + sector - 1) / sector * sector;
    if (wanted == Size)
        return 0;
    return SetCountedSize(wanted);
}

int OrvelISONodeTree::AddChild(OrvelISONodeObject* node)
{
    if (!node)
        return kImageFailed;
    uint32_t isoSize = 0;
    uint32_t jolietSize = 0;
    node->GetDirRecordSizes(&isoSize, &jolietSize);
    const uint32_t oldIso = ISODirSize;
    const uint32_t oldJoliet = JolietDirSize;
    GrowEstimate(ISODirSize, isoSize, Control->SectorSize);
    GrowEstimate(JolietDirSize, jolietSize, Control->SectorSize);
    if (int status = UpdateDirSize()) {
        ISODirSize = oldIso;
        JolietDirSize = oldJoliet;
        return status;
    }
    if (pendingShortNames_.empty() && childMakes_ == Children.size())
        ++childMakes_;
    else
        pendingShortNames_.push_back({node, 0, PendingStep::Make});
    if (childMakes_ + pendingShortNames_.size() == 1)
        shortNamesPending_.store(true, std::memory_order_release);
    Children.push_back(node);
    IndexName(node);
    TotalBytes += node->Size;
    return 0;
}

// A child's share of the folder's name index, estimates and size goes; its
// short name is given back apart (GiveBackShortNames).
void OrvelISONodeTree::UnlinkChildRecords(OrvelISONodeObject* node)
{
    UnindexName(node);
    uint32_t isoSize = 0;
    uint32_t jolietSize = 0;
    node->GetDirRecordSizes(&isoSize, &jolietSize);
    ISODirSize = ISODirSize > isoSize ? ISODirSize - isoSize : 0;
    JolietDirSize = JolietDirSize > jolietSize ? JolietDirSize - jolietSize : 0;
    TotalBytes = node->Size > TotalBytes ? 0 : TotalBytes - node->Size;
}

void OrvelISONodeTree::DeleteRemovedChild(OrvelISONodeObject* node)
{
    if (node->IsFolder()) {
        RunAndDeleteInBackground(node);
    } else {
        node->ReleaseSectors();
        delete node;
    }
}

int OrvelISONodeTree::RemoveChild(OrvelISONodeObject* node)
{
    auto it = std::find(Children.begin(), Children.end(), node);
    if (!node || it == Children.end())
        return kImageFailed;
    node->leaving_ = true;
    UnlinkChildRecords(node);
    GiveBackShortNames({node});
    node->leaving_ = false;
    UpdateDirSize();
    Children.erase(it);
    DeleteRemovedChild(node);
    // The document changed now, not once a folder's sectors have gone back
    // on the background thread: a save or a question right after must see it.
    Control->SetModified(1);
    SetModified(1);
    return 0;
}

int OrvelISONodeTree::LeaveOutLoadedChild(OrvelISONodeObject* node)
{
    auto it = std::find(Children.begin(), Children.end(), node);
    if (!node || it == Children.end())
        return kImageFailed;
    const uint32_t flags = Flags;
    node->leaving_ = true;
    UnlinkChildRecords(node);
    if (!ForgetPendingShortName(node))
        GiveBackShortNames({node});
    node->leaving_ = false;
    UpdateDirSize();
    Children.erase(it);
    Flags = flags;
    // Giving sectors back is what an edit does, and it marks the document;
    // here it is part of the reading, so the mark it leaves goes again.
    const int modified = Control->Modified.load();
    node->ReleaseSectors();
    delete node;
    Control->SetModified(modified);
    return 0;
}

int OrvelISONodeTree::ShowLoadedChildAs(OrvelISONodeObject* node, const std::string& name)
{
    if (!node || node->GetParent() != this || name.empty())
        return kImageFailed;
    // A short name kept as the long name itself would follow the new name.
    if (node->shortNameIsName_)
        ShortNameOf(node);
    const uint32_t oldJoliet = JolietRecordSize(node->Name.size());
    JolietDirSize = JolietDirSize > oldJoliet ? JolietDirSize - oldJoliet : 0;
    UnindexName(node);
    node->Name = CutUtf8Characters(name, kNodeNameMaxCharacters);
    IndexName(node);
    GrowEstimate(JolietDirSize, JolietRecordSize(node->Name.size()), Control->SectorSize);
    return UpdateDirSize();
}

int OrvelISONodeTree::RemoveChildren(const std::vector<OrvelISONodeObject*>& nodes)
{
    // The list is closed up in one pass: deleting thousands of rows of a
    // large folder one RemoveChild at a time walks the list once per row.
    // The leaving nodes are marked on themselves; what is named but is no
    // child is simply not met in that pass.  Marks go before any node does.
    bool null = false;
    size_t named = 0;
    for (OrvelISONodeObject* node : nodes) {
        if (!node) {
            null = true;
        } else if (!node->leaving_) {
            node->leaving_ = true;
            ++named;
        }
    }
    // In the folder's order, each once however often it was named.
    std::vector<OrvelISONodeObject*> removed;
    removed.reserve(named);
    for (OrvelISONodeObject* child : Children) {
        if (child->leaving_) {
            UnlinkChildRecords(child);
            removed.push_back(child);
        }
    }
    if (!removed.empty()) {
        GiveBackShortNames(removed);
        UpdateDirSize();
        Children.erase(std::remove_if(Children.begin(), Children.end(),
                                      [](const OrvelISONodeObject* child) { return child->leaving_; }),
                       Children.end());
    }
    for (OrvelISONodeObject* node : nodes)
        if (node)
            node->leaving_ = false;
    const bool missing = null || removed.size() != named;
    if (removed.empty())
        return missing ? kImageFailed : 0;
    for (OrvelISONodeObject* node : removed)
        DeleteRemovedChild(node);
    Control->SetModified(1);
    SetModified(1);
    return missing ? kImageFailed : 0;
}

int OrvelISONodeTree::CheckChildName(OrvelISONodeObject* child, const char* newName)
{
    EnsureShortNames();
    NodeShortName& current = ShortNameOf(child);
    const std::string oldShort = current.Name;
    const std::shared_ptr<ShortNameGroup> oldMask = current.Mask;
    const uint32_t oldIso = ISODirSize;
    const uint32_t oldJoliet = JolietDirSize;
    const std::string wanted = newName;

    const uint32_t oldIsoRecord = IsoRecordSize(oldShort.size());
    const uint32_t oldJolietRecord = JolietRecordSize(child->Name.size());
    ISODirSize = ISODirSize > oldIsoRecord ? ISODirSize - oldIsoRecord : 0;
    JolietDirSize = JolietDirSize > oldJolietRecord ? JolietDirSize - oldJolietRecord : 0;

    // The old short name stays taken while the new one is made, so the child
    // never gets its own old name back under another group.
    std::string newShort;
    MakeShortNameNow(wanted, newShort, current.Mask);
    GrowEstimate(ISODirSize, IsoRecordSize(newShort.size()), Control->SectorSize);
    GrowEstimate(JolietDirSize, JolietRecordSize(CutUtf8Characters(wanted, kNodeNameMaxCharacters).size()),
                 Control->SectorSize);
    if (int status = UpdateDirSize()) {
        ReleaseShortNameNow(newShort, current.Mask);
        current.Mask = oldMask;
        ISODirSize = oldIso;
        JolietDirSize = oldJoliet;
        return status;
    }
    ReleaseShortNameNow(oldShort, oldMask);
    UnindexShortName(oldShort);
    current.Name = newShort;
    IndexShortName(newShort);
    SetModified(1);
    return 0;
}

bool OrvelISONodeTree::ShortNameTaken(const std::string& candidate) const
{
    return shortNames_.Contains(candidate);
}

void OrvelISONodeTree::IndexShortName(const std::string& shortName)
{
    shortNames_.Add(shortName);
}

void OrvelISONodeTree::UnindexShortName(const std::string& shortName)
{
    shortNames_.Remove(shortName);
}

NodeShortName& OrvelISONodeTree::ShortNameOf(OrvelISONodeObject* node)
{
    if (!node->shortName_)
        node->shortName_ = std::make_unique<NodeShortName>();
    if (node->shortNameIsName_) {
        node->shortName_->Name = node->Name;
        node->shortName_->Mask.reset();
        node->shortNameIsName_ = false;
    }
    return *node->shortName_;
}

void OrvelISONodeTree::MakeChildShortName(OrvelISONodeObject* node)
{
    std::string name;
    std::shared_ptr<ShortNameGroup> mask;
    MakeShortNameNow(node->ISOBaseName(), name, mask);
    IndexShortName(name);
    if (!mask && name == node->Name) {
        node->shortName_.reset();
        node->shortNameIsName_ = true;
        return;
    }
    node->shortNameIsName_ = false;
    NodeShortName& made = ShortNameOf(node);
    made.Name = std::move(name);
    made.Mask = std::move(mask);
}

void OrvelISONodeTree::EnsureShortNames() const
{
    if (!shortNamesPending_.load(std::memory_order_acquire))
        return;
    static std::mutex making;
    std::lock_guard<std::mutex> guard(making);
    if (!shortNamesPending_.load(std::memory_order_relaxed))
        return;
    // Folders are never made const; the names are the folder's own state,
    // only made late.
    const_cast<OrvelISONodeTree*>(this)->MakePendingShortNames();
    shortNamesPending_.store(false, std::memory_order_release);
}

void OrvelISONodeTree::MakePendingShortNames()
{
    // Where each batch of gone names ends, last batch first.
    std::vector<uint32_t> batchEnds;
    uint32_t end = static_cast<uint32_t>(pendingGone_.size());
    for (auto it = pendingShortNames_.rbegin(); it != pendingShortNames_.rend(); ++it) {
        if (it->step == PendingStep::GiveBack) {
            batchEnds.push_back(end);
            end = it->gone;
        }
    }
    shortNames_.Reserve(shortNames_.Size() + childMakes_ + pendingShortNames_.size());
    for (uint32_t i = 0; i < childMakes_; ++i) MakeChildShortName(Children[i]);
    childMakes_ = 0;
    for (const PendingShortName& pending : pendingShortNames_) {
        switch (pending.step) {
        case PendingStep::Make: {
            MakeChildShortName(pending.node);
            break;
        }
        case PendingStep::MakeGone: {
            GoneShortName& gone = pendingGone_[pending.gone];
            gone.name = std::make_unique<NodeShortName>();
            MakeShortNameNow(gone.longName, gone.name->Name, gone.name->Mask);
            IndexShortName(gone.name->Name);
            break;
        }
        case PendingStep::GiveBack: {
            const uint32_t batchEnd = batchEnds.back();
            batchEnds.pop_back();
            for (uint32_t i = pending.gone; i < batchEnd; ++i) {
                GoneShortName& gone = pendingGone_[i];
                if (!gone.name)
                    continue;
                ReleaseShortNameNow(gone.name->Name, gone.name->Mask);
                UnindexShortName(gone.name->Name);
                // The child that held the group is gone from here on, as it
                // would have been when it left.
                gone.name.reset();
            }
            break;
        }
        }
    }
    std::vector<PendingShortName>().swap(pendingShortNames_);
    std::vector<GoneShortName>().swap(pendingGone_);
}

// Leaving children's short names go back now, or, while names are pending,
// each in its turn: a child whose naming step is still pending is named
// there from its long name, and every name goes back after the steps queued
// so far.  Giving names back commutes (each clears its own digit, counts
// down and lowers a hint), so their order among themselves is free.  The
// children are about to be freed: a file's long name is taken, not copied.
void OrvelISONodeTree::ListChildMakes()
{
    if (childMakes_ == 0)
        return;
    std::vector<PendingShortName> steps;
    steps.reserve(childMakes_ + pendingShortNames_.size());
    for (uint32_t i = 0; i < childMakes_; ++i) steps.push_back({Children[i], 0, PendingStep::Make});
    steps.insert(steps.end(), pendingShortNames_.begin(), pendingShortNames_.end());
    pendingShortNames_ = std::move(steps);
    childMakes_ = 0;
}

bool OrvelISONodeTree::ForgetPendingShortName(OrvelISONodeObject* node)
{
    ListChildMakes();
    auto step = std::find_if(pendingShortNames_.begin(), pendingShortNames_.end(), [node](const PendingShortName& p) {
        return p.step == PendingStep::Make && p.node == node;
    });
    if (step == pendingShortNames_.end())
        return false;
    pendingShortNames_.erase(step);
    return true;
}

void OrvelISONodeTree::GiveBackShortNames(const std::vector<OrvelISONodeObject*>& leaving)
{
    ListChildMakes();
    if (pendingShortNames_.empty()) {
        for (OrvelISONodeObject* node : leaving) {
            if (node->shortNameIsName_) {
                UnindexShortName(node->Name);
            } else if (node->shortName_) {
                ReleaseShortNameNow(node->shortName_->Name, node->shortName_->Mask);
                UnindexShortName(node->shortName_->Name);
            }
        }
        return;
    }
    MakeRoom(pendingGone_, leaving.size());
    const auto first = static_cast<uint32_t>(pendingGone_.size());
    // Children whose naming step is pending: found in one pass of the
    // steps, the mark cleared so the next pass skips them.
    for (PendingShortName& pending : pendingShortNames_) {
        if (pending.step != PendingStep::Make || !pending.node->leaving_)
            continue;
        OrvelISONodeObject* node = pending.node;
        pending = {nullptr, static_cast<uint32_t>(pendingGone_.size()), PendingStep::MakeGone};
        // A folder is freed on another thread, which may still want its name.
        if (node->IsFolder() || &node->ISOBaseName() != &node->Name)
            pendingGone_.push_back({node->ISOBaseName(), nullptr});
        else
            pendingGone_.push_back({std::move(node->Name), nullptr});
        node->leaving_ = false;
    }
    for (OrvelISONodeObject* node : leaving) {
        if (!node->leaving_)
            node->leaving_ = true;  // named above; still leaving
        else if (node->shortNameIsName_ || node->shortName_) {
            ShortNameOf(node);  // a name kept as the long name gets its record here
            pendingGone_.push_back({std::string(), std::move(node->shortName_)});
        }
        // else never named here: nothing to give back
    }
    if (pendingGone_.size() > first)
        pendingShortNames_.push_back({nullptr, first, PendingStep::GiveBack});
}

int OrvelISONodeTree::MakeShortName(const std::string& longName, std::string& out,
                                    std::shared_ptr<ShortNameGroup>& mask)
{
    EnsureShortNames();
    return MakeShortNameNow(longName, out, mask);
}

void OrvelISONodeTree::ReleaseShortName(const std::string& shortName, const std::shared_ptr<ShortNameGroup>& mask)
{
    EnsureShortNames();
    ReleaseShortNameNow(shortName, mask);
}

// ISO level 1 names: a name already in 8.3 form is kept; any other becomes up
// to six characters of its front, '~', a number and a digit, with up to three
// characters of its extension.  Siblings of one stem and extension share a
// group whose mask tells which digits are in use.  When ten digits are used
// the number grows and the stem gives up a character for every digit of the
// number, so the name stays within 8.3 however many names share a prefix.
// Every candidate is also tested against the short names in the folder as
// they will be written (upper-cased), so a kept name and a made one never
// collide.
int OrvelISONodeTree::MakeShortNameNow(const std::string& longName, std::string& out,
                                       std::shared_ptr<ShortNameGroup>& mask)
{
    const size_t length = longName.size();
    size_t stop = 8;
    bool keep = false;
    for (size_t i = 0; i <= 8; ++i) {
        if (i == length) {
            keep = true;
            stop = i;
            break;
        }
        if (longName[i] == '.') {
            stop = i;
            keep = length - (i + 1) <= 3;
            break;
        }
    }
    if (keep && !ShortNameTaken(longName)) {
        out = longName;
        return 0;
    }
    if (keep) {
        const size_t dot = longName.find('.');
        stop = dot != std::string::npos && dot <= 8 ? dot : std::min<size_t>(length, 8);
    }
    const size_t baseLength = CharacterCut(longName, std::min<size_t>(stop, 6));
    std::string extension;
    const size_t lastDot = longName.rfind('.');
    if (lastDot != std::string::npos && lastDot >= stop && lastDot + 1 < length) {
        const std::string after = longName.substr(lastDot + 1);
        extension = after.substr(0, CharacterCut(after, 3));
    }
    const std::string suffix = extension.empty() ? "" : "." + extension;
    const std::string upperExtension = AsciiUpper(extension);

    // Numbers of d digits share the stem letters left for them, so names of
    // many families (prefixes that differ only past those letters) meet in
    // the same groups; one hint per stem and digit count lets all of them
    // skip the full groups together.
    for (unsigned digits = 0;; ++digits) {
        const size_t room = digits == 0 ? 6 : (digits >= 6 ? 0 : 6 - digits);
        const std::string letters = longName.substr(0, CharacterCut(longName, std::min(baseLength, room)));
        const std::string family = AsciiUpper(letters) + "|" + upperExtension + "|" + std::to_string(digits);
        uint64_t lowest = 0;
        uint64_t highest = 0;
        if (digits > 0) {
            lowest = 1;
            for (unsigned i = 1; i < digits; ++i)
                lowest *= 10;
            highest = lowest * 10 - 1;
        }
        if (digits > 9) {
            out = longName;  // beyond any folder the sector space can hold
            return 0;
        }
        uint32_t& hint = shortNameHints_[family];
        for (uint64_t number = std::max<uint64_t>(hint, lowest); number <= highest; ++number) {
            const std::string stem = letters + "~" + (digits ? std::to_string(number) : "");
            const std::string key = AsciiUpper(stem) + "|" + upperExtension;
            std::shared_ptr<ShortNameGroup> group = shortNameGroups_[key].lock();
            for (int digit = 0; digit <= 9; ++digit) {
                if (group && (group->Mask & (1u << digit)))
                    continue;
                std::string candidate = stem + static_cast<char>('0' + digit) + suffix;
                if (ShortNameTaken(candidate))
                    continue;
                if (!group) {
                    group = std::make_shared<ShortNameGroup>();
                    group->BaseKey = family;
                    group->Number = static_cast<uint32_t>(number);
                    shortNameGroups_[key] = group;
                }
                group->Mask = static_cast<uint16_t>(group->Mask | (1u << digit));
                mask = group;
                out = std::move(candidate);
                return 1;
            }
            hint = static_cast<uint32_t>(number + 1);
        }
    }
}

void OrvelISONodeTree::ReleaseShortNameNow(const std::string& shortName,
                                           const std::shared_ptr<ShortNameGroup>& mask)
{
    if (!mask)
        return;
    const size_t dot = shortName.rfind('.');
    const size_t at = dot == std::string::npos ? shortName.size() : dot;
    if (at == 0)
        return;
    const char c = shortName[at - 1];
    if (c < '0' || c > '9')
        return;
    mask->Mask = static_cast<uint16_t>(mask->Mask & ~(1u << (c - '0')));
    auto hint = shortNameHints_.find(mask->BaseKey);
    if (hint != shortNameHints_.end() && hint->second > mask->Number)
        hint->second = mask->Number;
}

void OrvelISONodeTree::EnsureNameIndex() const
{
    if (nameIndexBuilt_.load(std::memory_order_acquire))
        return;
    static std::mutex building;
    std::lock_guard<std::mutex> guard(building);
    if (nameIndexBuilt_.load(std::memory_order_relaxed))
        return;
    nameIndex_.reserve(Children.size());
    for (OrvelISONodeObject* child : Children)
        if (child != this)
            nameIndex_[child->Name].push_back(child);
    nameIndexBuilt_.store(true, std::memory_order_release);
}

void OrvelISONodeTree::IndexName(OrvelISONodeObject* node)
{
    // Unbuilt, the index will take the node from Children.
    if (nameIndexBuilt_.load(std::memory_order_acquire))
        nameIndex_[node->Name].push_back(node);
}

void OrvelISONodeTree::UnindexName(OrvelISONodeObject* node)
{
    if (!nameIndexBuilt_.load(std::memory_order_acquire))
        return;
    auto it = nameIndex_.find(std::string_view(node->Name));
    if (it == nameIndex_.end())
        return;
    auto& nodes = it->second;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
    if (nodes.empty())
        nameIndex_.erase(it);
}

bool OrvelISONodeTree::HoldsChild(const OrvelISONodeObject* node) const
{
    EnsureNameIndex();
    auto it = nameIndex_.find(std::string_view(node->Name));
    return it != nameIndex_.end() && std::find(it->second.begin(), it->second.end(), node) != it->second.end();
}

bool OrvelISONodeTree::HasChildNamed(const char* name) const
{
    return FindChild(name) != nullptr;
}

OrvelISONodeObject* OrvelISONodeTree::FindChild(const char* name) const
{
    if (!name)
        return nullptr;
    EnsureNameIndex();
    auto it = nameIndex_.find(std::string_view(name));
    return it == nameIndex_.end() || it->second.empty() ? nullptr : it->second.front();
}

std::vector<OrvelISONodeObject*> OrvelISONodeTree::FindChildren(const std::vector<std::string_view>& names,
                                                                 std::vector<bool>* repeated) const
{
    // Each name asked once, with the first child met of that name.
    std::unordered_map<std::string_view, OrvelISONodeObject*, NoCaseHash, NoCaseEqual> asked;
    asked.reserve(names.size());
    if (repeated)
        repeated->assign(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i)
        if (!asked.emplace(names[i], nullptr).second && repeated)
            (*repeated)[i] = true;
    if (nameIndexBuilt_.load(std::memory_order_acquire)) {
        for (auto& [name, child] : asked) {
            auto it = nameIndex_.find(name);
            child = it == nameIndex_.end() || it->second.empty() ? nullptr : it->second.front();
        }
    } else if (!asked.empty()) {
        // Unbuilt, Children is the whole truth and in the order the index
        // would take it.
        for (OrvelISONodeObject* child : Children) {
            if (child == this)
                continue;
            auto it = asked.find(std::string_view(child->Name));
            if (it != asked.end() && !it->second)
                it->second = child;
        }
    }
    std::vector<OrvelISONodeObject*> found(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        found[i] = asked.find(names[i])->second;
    return found;
}

size_t OrvelISONodeTree::NoCaseHash::operator()(std::string_view text) const
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
    for (char c : text) {
        hash ^= static_cast<unsigned char>(UpperAscii(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool OrvelISONodeTree::NoCaseEqual::operator()(std::string_view a, std::string_view b) const
{
    return SameFoldingAsciiCase(a, b);
}

bool OrvelISONodeTree::CompareShortNames(const OrvelISONodeObject* a, const OrvelISONodeObject* b)
{
    return CompareUpper(a->GetShortName(), b->GetShortName()) < 0;
}

bool OrvelISONodeTree::CompareNames(const OrvelISONodeObject* a, const OrvelISONodeObject* b)
{
    return CompareUpper(a->ISOBaseName(), b->ISOBaseName()) < 0;
}

// The HFS+ private-data folder goes after every other node.
bool OrvelISONodeTree::CompareCatalogOrder(const OrvelISONodeObject* a, const OrvelISONodeObject* b)
{
    const bool aPrivate = a->Extras().HFSPlusRecord && a->Extras().HFSPlusRecord->PrivateDataFolder;
    const bool bPrivate = b->Extras().HFSPlusRecord && b->Extras().HFSPlusRecord->PrivateDataFolder;
    if (aPrivate || bPrivate)
        return !aPrivate && bPrivate;
    return CompareUpper(a->Name, b->Name) < 0;
}
