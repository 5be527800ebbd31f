// libFuzzer target: any body through decoding, splitting and the decision, checked against what
// the version file's rules say of it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "update/VersionFile.h"

using namespace velmora::update;

namespace {

// Aborting is how libFuzzer learns of a broken rule: it reports a crash and keeps the input that
// caused it.
void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Every byte gives at most one UTF-16 unit: nothing is made up on the way to text.
    const QString text = decodeBody(body);
    require(text.size() <= body.size(), "decoded text no longer than the body");

    const QStringList fields = splitFields(text);
    // Empty text still makes one field, so front() below has something to return.
    require(fields.size() == text.count(u'|') + 1, "one field more than there are bars");
    require(fields.join(u'|') == text, "fields joined give the text back");

    const QByteArray trimmed = withoutFinalLineEnding(body);
    // Two bytes cover a CR LF ending; startsWith() makes sure nothing went from the front or the
    // middle.
    require(body.startsWith(trimmed) && body.size() - trimmed.size() <= 2,
            "at most the final line ending goes");
    // A line feed may remain only where the body ended in two line endings: "a\n\n" leaves "a\n".
    require(!trimmed.endsWith('\n') || body.endsWith("\n\n") || body.endsWith("\n\r\n"),
            "one line ending goes, not two");

    const QString shown = decodeBody(trimmed);
    const QStringList shownFields = splitFields(shown);
    // The expected decision is worked out here, apart from announcementFor(): "1.1\n" trims to
    // "1.1" and an empty body names no version, so neither announces, while "1.2" does.
    const bool announces = !shown.isEmpty() && shownFields.front() != QLatin1StringView("1.1");
    const auto announcement = announcementFor(body);
    require(announcement.has_value() == announces, "announced exactly when field 1 differs");
    if (announcement) {
        require(announcement->title == QStringLiteral("新版本"), "title");
        require(announcement->text == QStringLiteral("发现新版本：") + shownFields.front() +
                                          QStringLiteral("，请登录官网更新！"),
                "message text");
        // "1.2|" has two fields, so its address is present though empty; "1.2" has none.
        require(announcement->address.has_value() == (shownFields.size() > 1), "address present");
        if (announcement->address) require(*announcement->address == shownFields.at(1), "field 2");
    }
    return 0;
}
