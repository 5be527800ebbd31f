#pragma once

// The version file on the update host: its text, its "|"-separated fields and what it announces.
// Pure functions, so they can be tested by table and fuzzed.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora::update {

// The version compared with the one the version file names: a file that names exactly this one
// announces nothing. The update host writes its file against this value, so it changes only with
// what the host announces, not with the package's version (1.0, CMakeLists.txt) nor the window's
// title (app/MainWindow.h).
inline constexpr const char* kCurrentVersion = "1.1";

// What the user is told about a newer version, and the address to open afterwards.
struct Announcement {
    QString title;
    QString text;
    std::optional<QString> address;  // field 2; none when the file has no second field
};

// The body as text: UTF-8 when it is valid UTF-8, otherwise GBK (older files were written so).
QString decodeBody(const QByteArray& body);

// The body without the one line ending ("\n" or "\r\n") that ends a text file, when it has one.
QByteArray withoutFinalLineEnding(const QByteArray& body);

// The fields of the text, split at every "|": nothing trimmed, empty fields kept, at least one.
QStringList splitFields(const QString& text);

// What a fetched version file announces: nothing when it is empty or names the current version.
std::optional<Announcement> announcementFor(const QByteArray& body);

}  // namespace velmora::update
