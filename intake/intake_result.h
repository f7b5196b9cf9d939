// SPDX-License-Identifier: Apache-2.0
// What the multipart parse made of an upload; outcome/ turns it into a status
// code, a log line and a redirect.
#pragma once

namespace qxl {

enum class IntakeResult {
    Stored,            // every part read; files stored, fields collected
    EmptyDump,         // the dump file holds no line
    FileExists,        // something of the local file's name exists
    CannotCreate,      // the local file cannot be created
    ShortWrite,        // a block of the file could not be read or written
    PositionError,     // a file position could not be read or set
    NoDelimiter,       // the body ends inside a file's data
    ExtensionRefused,  // RejectExt or AcceptExt refused the file's extension
    TooManyFiles,      // a file part beyond MaxFiles; the parse ends before it
    TooManyFields,     // a plain field beyond MaxFields; the parse ends before it
    NotAForm,          // the body held no part at all, neither a file nor a field
    // A bucket target ([Storage] Kind=s3) that did not take the file:
    StoreUnreachable,  // no answer from the endpoint
    NoBucket,          // the bucket does not exist
    StoreRefused,      // the credentials (or their rights) were refused
    StoreFailed,       // any other failure of the store, or its settings
};

}  // namespace qxl
