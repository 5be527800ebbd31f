#include "VersionFile.h"

#include <QStringDecoder>

namespace velmora::update {

QString decodeBody(const QByteArray& body) {
    // Stateless, so a sequence cut off at the end counts as an error rather than pending input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) return text;
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    if (!gbk.isValid()) return text;  // a Qt without ICU: keep UTF-8 with replacement characters
    // Qt's ICU converter silently drops a lead byte left over at the very end; with a line feed
    // behind it, it is an invalid sequence like any other and comes out as U+FFFD.
    text = gbk.decode(body + '\n');
    text.chop(1);
    return text;
}

QByteArray withoutFinalLineEnding(const QByteArray& body) {
    if (body.endsWith("\r\n")) return body.chopped(2);
    if (body.endsWith('\n')) return body.chopped(1);
    return body;
}

QStringList splitFields(const QString& text) { return text.split(u'|', Qt::KeepEmptyParts); }

std::optional<Announcement> announcementFor(const QByteArray& body) {
    const QString text = decodeBody(withoutFinalLineEnding(body));
    if (text.isEmpty()) return std::nullopt;
    const QStringList fields = splitFields(text);
    const QString& version = fields.front();
    if (version == QLatin1StringView(kCurrentVersion)) return std::nullopt;

    Announcement announcement;
    announcement.title = QStringLiteral("新版本");
    announcement.text =
        QStringLiteral("发现新版本：") + version + QStringLiteral("，请登录官网更新！");
    if (fields.size() > 1) announcement.address = fields.at(1);
    return announcement;
}

}  // namespace velmora::update
