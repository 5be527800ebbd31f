#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include <QDateTime>
#include <QString>

#include "base/AudioFormat.h"
#include "base/UniqueFd.h"

namespace velmora::storage {

// The file of one recording in the private folder. This process holds an advisory lock on it
// (flock, exclusive) for as long as the object lives, so that no other running copy of the
// program takes it for a left-over recording.
struct RecordingFile {
    QString path;
    // Locked; open for reading and writing, but for a left-over in a folder that takes no
    // writes, which is open for reading only. The writer gets a dup() of it.
    base::UniqueFd fd;

    // Removes the file from disk (the lock goes with the object).
    void remove();
};

// A recording that a run left behind without saving it, repaired and locked by this process.
struct LeftoverRecording {
    std::unique_ptr<RecordingFile> file;
    base::AudioFormat format;
    std::int64_t dataBytes = 0;
    double seconds = 0;
    QDateTime created;
    // The folder, when it lets no file be removed (a read-only or immutable folder): then the
    // recording cannot be discarded. Empty otherwise.
    QString stuck;
    QString stuckReason;  // why, in words a user can read
};

// The folder that holds recordings while they are made and until they are saved or discarded:
// the user's private application data folder (0700), with each file 0600.
class RecordingStore {
  public:
    // The program's QStandardPaths::AppLocalDataLocation, ~/.local/share/velmora on Linux, the
    // same whatever application name the process has set. Empty when the user has no home
    // folder, and then create() fails.
    static QString defaultFolder();

    explicit RecordingStore(QString folder = defaultFolder());

    struct Created {
        std::unique_ptr<RecordingFile> file;  // null on failure
        QString reason;                       // why, in words a user can read
    };
    // A new empty, locked 0600 file for a recording. Makes the folder (0700) when it is missing;
    // never falls back to another folder.
    Created create();

    // The recordings that no running program holds: each is locked, its header repaired, and
    // listed oldest first. Only this program's own files are looked at: regular files whose names
    // are of the form create() gives them, in the folder that create() would take (no symlink,
    // ours); anything else there is left exactly as it is. An own file that holds no audio is
    // removed; one whose header cannot be read is left as it is, with a line on stderr. In a
    // folder or on a disk that takes no writes, each is offered as it is, its length read from
    // what is on disk (a save completes its header in the copy). Reads up to 1 MiB of each and
    // syncs what it repairs: call it off the UI thread. A stop request ends the look between two
    // files; those not listed stay for the next start.
    std::vector<LeftoverRecording> leftovers(std::stop_token stop = {});

  private:
    QString folder_;
};

}  // namespace velmora::storage
