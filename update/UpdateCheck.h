#pragma once

// The one-off check for a newer version, run in the background at start.

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QObject>
#include <QString>

#include "platform/Dialogs.h"
#include "platform/UrlOpener.h"
#include "update/HttpReader.h"
#include "update/VersionFile.h"

namespace velmora::update {

inline constexpr const char* kVersionFilePath = "/tamsik/1.txt";

// The address of the version file on the update host this program was built for.
QString versionFileUrl();

// Fetches the version file at url and says what it announces; a failed or stopped request
// announces nothing.
std::optional<Announcement> check(update::HttpReader& reader, const QString& url,
                                  std::stop_token stop = {});

// Runs check() on the version file once, on a thread of its own; the reader is used and destroyed
// on that thread only. An announcement is queued to the application object and handed to show()
// on the UI thread, unless window is gone by then or the check was destroyed. Destroying the
// check cancels a request still under way and joins the thread, so it must go before whatever
// show() uses. Make and destroy it on the UI thread.
class UpdateCheck {
  public:
    UpdateCheck(std::unique_ptr<update::HttpReader> reader, QObject* window,
                std::function<void(const Announcement&)> show);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

  private:
    QObject receiver_;     // where the announcement is queued; its queue goes with it
    std::jthread thread_;  // declared last, so it is joined before anything else goes
};

// Shows the announcement in a non-blocking information box and, when the user confirms it with
// its OK button, opens the address the file gave, if any. The opener must outlive the box.
void present(const Announcement& announcement, platform::MessageBoxes& messages,
             platform::UrlOpener& opener);

}  // namespace velmora::update
