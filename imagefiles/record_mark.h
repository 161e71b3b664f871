// The mark a save in place leaves on the image file itself, naming its
// record: a record lies beside the name the save went through, and the
// mark lets an open through any other name of the file (a hard link in
// another folder) find it.  Where the file system keeps no extended
// attributes there is no mark, and the image's own folder is searched.
#pragma once

#include <string>

namespace orvel::save_record {

// Marks the file open as imageDescriptor with the record's path; false
// when the file system keeps no mark.
bool MarkRecord(int imageDescriptor, const std::string& recordPath);
// Whether the file system of the file open as imageDescriptor keeps marks
// at all (only looked at, nothing is written).
bool KeepsRecordMarks(int imageDescriptor);
// The record the file's mark names; empty when there is none.
std::string MarkedRecord(int imageDescriptor);
std::string MarkedRecord(const std::string& imagePath);
// Takes the mark away when it names recordPath (or any record, when
// recordPath is empty).  False when a mark that names it is still there:
// the record it leads to must then stay, or every later open would warn
// of a save half-applied whose record is gone.
bool ClearRecordMark(int imageDescriptor, const std::string& recordPath = {});

}  // namespace orvel::save_record
