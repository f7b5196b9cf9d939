// Placement of one file part: its number, its local name, the extension
// lists and the exclusive creation of the file.
#pragma once

#include "core/request.h"
#include "platform/file.h"

namespace qxl {

// The created file, or the IntakeResult that refused it.
struct LocalFile {
    platform::Fd file;        // open for reading and writing at offset 0, when created
    int result = intake::kStored;  // kStored, kExtensionRefused, kFileExists or kCannotCreate
};

// Places req.info.RemoteFilename under req.info.TargetDirectory. Takes the
// next counter number first (a refused part uses one up too), sets
// req.info.LocalFilename in every case ("%s/%s%d-%s" with PrefixFiles on,
// else "%s/%s"), then refuses by extension (14), and creates the file
// exclusively: 5 when anything of that name exists (a symbolic link
// included), 6 when it cannot be created, when the name holds a CR or LF, or
// when the full name does not fit LocalFilename's width.
LocalFile CreateLocalFile(Request& req);

}  // namespace qxl
