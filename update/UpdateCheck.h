#pragma once

// The one-off check for a newer version, run in the background at start.

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "platform/Dialogs.h"
#include "platform/HttpReader.h"
#include "platform/UrlOpener.h"
#include "update/VersionFile.h"

class QObject;

namespace velmora::update {

inline constexpr const char* kVersionFilePath = "/tamsik/1.txt";

// The address of the version file on the update host this program was built for.
QString versionFileUrl();

// Fetches the version file at url and says what it announces; a failed request announces nothing.
std::optional<Announcement> check(platform::HttpReader& reader, const QString& url);

// Runs check() on the version file once, on a new thread that nothing waits for; the reader is
// used on that thread only. An announcement is queued to the application object and handed to
// show() on the UI thread, unless window is gone by then. Call on the UI thread.
void startInBackground(std::unique_ptr<platform::HttpReader> reader, QObject* window,
                       std::function<void(const Announcement&)> show);

// Shows the announcement in a non-blocking information box and, once the user has closed it,
// opens the address the file gave, if any. The opener must outlive the box.
void present(const Announcement& announcement, platform::MessageBoxes& messages,
             platform::UrlOpener& opener);

}  // namespace velmora::update
