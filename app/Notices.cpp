/*
 * Offers each notice to the desktop first and falls back to the status bar when that reports it
 * not shown, with a display time worked out from the whole text either way.
 */
#include "Notices.h"

#include <algorithm>

#include "app/StatusBar.h"

namespace velmora::app {

namespace {

constexpr int kLeastMs = 8000;
// Time to find the notice, then a slow reader's pace of Chinese text.
constexpr int kFindMs = 3000;
constexpr int kPerCharacterMs = 250;

}  // namespace

int readingMs(const QString& text) {
    // Up to 20 UTF-16 units the minimum holds; 30 units give 3000 + 30 * 250 = 10500 ms.
    return std::max(kLeastMs, kFindMs + kPerCharacterMs * int(text.size()));
}

Notices::Notices(platform::Notifications* desktop, StatusBar& bar, QObject* parent)
    : QObject(parent), desktop_(desktop), bar_(bar) {}

void Notices::show(const recording::Notice& notice) {
    if (!desktop_) return showInWindow(notice);
    // The callback captures the notice by value, so it stays valid if the answer comes after
    // show() returns.
    desktop_->notify(notice.brief, notice.whole, readingMs(notice.whole), this,
                     [this, notice](bool shown) {
                         if (!shown) showInWindow(notice);
                     });
}

void Notices::showInWindow(const recording::Notice& notice) {
    bar_.showNotice(notice.brief, notice.whole, readingMs(notice.whole));
}

}  // namespace velmora::app
