// The opening of a walk's item by the worker that inspects it (open.cc).
#ifndef PAKPEEK_SCAN_WALK_OPEN_H_
#define PAKPEEK_SCAN_WALK_OPEN_H_

#include "platform/scan_fs.h"
#include "scan/record.h"
#include "scan/walk/dirs.h"
#include "scan/walk/walk.h"

// Opens the item into *file, record->size its size: a file of a walk by
// its name inside its directory (reached through dirs, the worker's), a
// path given as given. A listed name is looked at first: a regular file
// is opened, a directory marks item->directory, and a FIFO, socket or
// device is refused before anything opens it. False, with the record's
// error (or, for a walk's file that is no regular file any more, the
// record marked skipped), when nothing was opened.
// With sizeLater (the caller's first read can stand in for the size), a
// walk's file not followed, in a directory where that read tells the size
// (FirstReadTellsSize), is opened without asking its type and size:
// *sized is then false, and the caller learns both from its reads
// (OpenListedFileAt).
bool OpenItem(WalkItem* item, DirHolder* dirs, Record* record, ScanFile* file,
              bool sizeLater = false, bool* sized = nullptr);

#endif  // PAKPEEK_SCAN_WALK_OPEN_H_
