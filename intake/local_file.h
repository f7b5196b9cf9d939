// SPDX-License-Identifier: Apache-2.0
// Placement of one file part: its number, its local name, the extension
// lists, and the file that takes that name once it is complete.
#pragma once

#include <string>

#include "intake/intake_result.h"
#include "intake/pending_file.h"
#include "request/request.h"
#include "storage/streamed_upload.h"

namespace qxl {

// The created file, or the IntakeResult that refused it.
struct LocalFile {
    // Open for reading and writing at offset 0, when created; it has a
    // temporary name beside req.info.LocalFilename until StoreLocalFile.
    PendingFile file;
    // Stored, ExtensionRefused, FileExists or CannotCreate
    IntakeResult result = IntakeResult::Stored;
};

// Places req.info.RemoteFilename under req.info.TargetDirectory. Takes the
// next counter number first (a refused part uses one up too), sets
// req.info.LocalFilename in every case ("%s/%s%d-%s" with PrefixFiles on,
// else "%s/%s"), then refuses by extension (ExtensionRefused), refuses a name
// under which anything exists already (FileExists, a symbolic link included;
// without tracing, this is left to the naming, see NameTakenAnswer), and
// creates the file that is to take the name: CannotCreate when it cannot be
// created, when the name holds a control byte, names no file, or does not
// fit LocalFilename's width.
LocalFile CreateLocalFile(Request& req);

// The same for a part whose bytes are written already, into `written`: an
// unnamed file in the target directory (platform::CreateUnnamedIn), which
// becomes the local file instead of a new one. CannotCreate where
// CreateLocalFile would create it when `written` holds no file.
LocalFile AdoptLocalFile(Request& req, platform::Fd written);

// The answer of a part that fails after CreateLocalFile made its file, as it
// would have been had the taken name been looked for first: FileExists when
// req.info.LocalFilename names something already, else `failure`. (With
// tracing on the name was looked for first, and `failure` stands.)
IntakeResult NameTakenAnswer(const Request& req, IntakeResult failure);

// Gives the completely written file its name, req.info.LocalFilename:
// Stored; FileExists when another upload took the name meanwhile (nothing is
// replaced: of uploads racing for one name exactly one is stored); ShortWrite
// when the file system reports a failed write as the file is closed;
// CannotCreate when the name cannot be given. Only Stored leaves a file.
// In a bucket (intake/object_target.h) the file goes up as an object
// instead, sha256Hex (when known) its digest; `streamed`, the upload begun
// for it while the body came (KeyKnownAtStart), is completed when it is for
// the file's key and went well, else given up before the file goes up.
IntakeResult StoreLocalFile(Request& req, LocalFile& local, const std::string& sha256Hex = {},
                            StreamedUpload* streamed = nullptr);

// The object key a file part of this client name will be stored under, when
// it is known as the part begins (no numbered name; the lists admit the name
// and it can be made), so that it may go up while the body still comes.
// Empty when it is not known then, or the target is not a bucket.
std::string KeyKnownAtStart(const Request& req, const std::string& remoteName);

// For a file that must pass its scan before it takes its name: the
// completely written file gets a spool name beside its own and stays open
// (PendingFile::Hold); StoreLocalFile names it once it has passed. Stored,
// or ShortWrite when it cannot be named, and then it is gone.
IntakeResult HoldLocalFile(Request& req, LocalFile& local);

// The first steps of CreateLocalFile, for a file that exists already (a
// finished resumable upload): takes the next counter number, sets
// req.info.LocalFilename and judges req.info.RemoteFilename by the
// extension lists. Stored when the name may be used, else ExtensionRefused.
IntakeResult NameLocalFile(Request& req);

// Whether req.info.RemoteFilename could take its local name now, as
// CreateLocalFile judges a name it can create (width, control bytes, a name
// at all), with the counter's next number as the configuration showed it at
// the request's start. It takes no number: an upload whose bytes come later
// is refused at once when its name can never be stored.
bool LocalNameFits(const Request& req);

// Gives a complete file (on the target volume) the name CreateLocalFile
// would give a part of that name, by renaming it there without replacing
// anything (through req.subDirectory when the name lies in it), so no byte
// is written twice. Yields what a form's part would: Stored (nothing is left
// at completePath), ExtensionRefused, FileExists or CannotCreate, and then
// completePath is as it was. Only a target on another volume than
// completePath gets a copy, written as a part's file is and then renamed.
IntakeResult PlaceCompleteFile(Request& req, const std::string& completePath);

// The two steps of PlaceCompleteFile, for a file that must pass its scan
// between them: JudgeCompleteFile takes the number, sets LocalFilename and
// finalPath, and judges the name (Stored, ExtensionRefused, CannotCreate);
// MoveCompleteFile gives completePath the name finalPath as
// PlaceCompleteFile does.
IntakeResult JudgeCompleteFile(Request& req, std::string& finalPath);
IntakeResult MoveCompleteFile(Request& req, const std::string& completePath,
                              const std::string& finalPath);

}  // namespace qxl
