// Placement of one file part: its number, its local name, the extension
// lists and the exclusive creation of the file.
#pragma once

#include "intake/intake_result.h"
#include "platform/file.h"
#include "request/request.h"

namespace qxl {

// The created file, or the IntakeResult that refused it.
struct LocalFile {
    platform::Fd file;        // open for reading and writing at offset 0, when created
    // Stored, ExtensionRefused, FileExists or CannotCreate
    IntakeResult result = IntakeResult::Stored;
};

// Places req.info.RemoteFilename under req.info.TargetDirectory. Takes the
// next counter number first (a refused part uses one up too), sets
// req.info.LocalFilename in every case ("%s/%s%d-%s" with PrefixFiles on,
// else "%s/%s"), then refuses by extension (ExtensionRefused), and creates
// the file exclusively: FileExists when anything of that name exists (a
// symbolic link included), CannotCreate when it cannot be created, when the
// name holds a CR or LF, or when the full name does not fit LocalFilename's
// width.
LocalFile CreateLocalFile(Request& req);

// Removes the local file this request created but did not store completely
// (a short write, a position error, no delimiter, an exception): a file cut
// short is not an upload, and it would refuse a retry of the same name.
void RemoveUnfinishedLocalFile(Request& req);

}  // namespace qxl
