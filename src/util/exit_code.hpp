// The program's exit codes, and the exit type that ends the program at once.
#pragma once

namespace tamix {

enum ExitCode : int {
    kSuccess = 0,
    kWriteFailed = 1,         // a write failed; wrong decoded length; part out of range
    kBadValue = 1,            // an option's value out of its range (-fec); shares code 1
    kNotFound = 2,            // a needed file cannot be opened or is not found
    kNoHeader = 3,            // no header line in a part file
    kWrongPart = 4,           // a part file holds another part
    kHeaderCorrupted = 5,     // a header line is corrupted or does not match the first
    kBadChecksum = 7,         // no index info, invalid report, checksum missing or wrong
    kTooManyParts = 8,        // more than 255 parts
    kBitStripped = 9,         // the eighth bit was stripped in transit
    kUserBreak = 10,          // the user broke off the overwrite query
    kDecodeIncomplete = 11,   // metafile and error report written
    kNoMemory = 12,           // not enough memory
    kNoReportNamed = 12,      // no error report named for a join; shares code 12
    kDifferentFiles = 13,     // two error reports of different source files
    kFileListFailed = 14,     // the file list cannot be written
    kSizeDiffers = 15,        // the error report's file size differs from the source's
    kCorrectIncomplete = 16,  // lines still missing after correcting
    kNoTrailer = 17,          // between operations only: no checksum trailer
    kStampsDiffer = 18,       // time stamps of metafile and correction file differ
    kMetafileExists = 19,     // between operations only: a metafile exists
    kStemBusy = 20,           // another run works on the same files and did not end in time
    kReportNotWritten = 21,   // lines missing, metafile written, error report not written
};

// Thrown to end the program with a code; main catches it so every stream is closed.
struct Exit {
    int code;
};

}  // namespace tamix
