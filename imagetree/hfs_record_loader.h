// The part of loading a node from an HFS or HFS+ catalog that both formats
// share: reading the record's node, reserving each fork's sectors, setting
// the node's fields and loading a folder's children.  Each reader supplies
// the parsing of its own record layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imagetree/hfs_btree_reader.h"

class OrvelFile;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
enum class HFSVolumeKind;

namespace orvel::hfs {

// What a node takes from one catalog record.
struct CatalogRecordFields {
    bool folder = false;
    uint32_t id = 0;
    std::string name;  // UTF-8
    bool privateFolder = false;
    uint16_t finderFlags = 0;
    uint32_t created = 0;  // seconds since 1904
    uint64_t dataSize = 0, resourceSize = 0;
    std::vector<NodeForkExtent> dataInline, resourceInline;
    std::vector<uint8_t> header;  // the packed catalog data without its lists
};

// Parses the record at `record` of `node`; false when it is no usable
// folder or file record.
using CatalogRecordParser = bool (*)(const std::vector<uint8_t>& node, const NodeRecord& record,
                                     CatalogRecordFields& fields);

struct CatalogFormat {
    CatalogRecordParser parse;
    bool plus;
};

// Seconds since 1904-01-01 to the 6-byte node date.
void HFSDateToNodeDate(uint32_t seconds, uint8_t* date);

// Loads the node's own record (the item's) into `node`.
int LoadCatalogNode(OrvelISONodeObject* node, CatalogIndex& index, const CatalogFormat& format,
                    const CatalogItem& item);
// Loads the folder's own record, then its children.
int LoadCatalogFolder(OrvelISONodeTree* folder, CatalogIndex& index, const CatalogFormat& format,
                      const CatalogItem& item);

// The node hooks (LoadHFSRecord, LoadHFSPlusRecord) get the index and the
// item untyped; these load from them, with kImageFailed when either is null.
int LoadCatalogNodeHook(OrvelISONodeObject* node, void* catalogIndex, void* item, const CatalogFormat& format);
int LoadCatalogFolderHook(OrvelISONodeTree* folder, void* catalogIndex, void* item, const CatalogFormat& format);

// Searches the file for an Apple volume and sets the document's four HFS
// flags by what it finds; baseBlock as FindHFSVolume gives it.
HFSVolumeKind MarkHFSVolumes(OrvelISOControl* document, OrvelFile* file, uint64_t* baseBlock = nullptr);

// The rest of opening a volume once `index` names its two B-tree files:
// both tree headers (kept in the document's copies), the catalog index, the
// root folder with everything below it, the boot blocks and the label.
// volumeStart is the volume's first 512-byte block.
int LoadCatalogVolume(OrvelISOControl* document, CatalogIndex& index, const CatalogFormat& format,
                      uint64_t volumeStart, std::array<uint8_t, 106>& catalogHeader,
                      std::array<uint8_t, 106>& extentsHeader);

}  // namespace orvel::hfs
