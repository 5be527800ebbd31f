#include "QtHttpReader.h"

#include <memory>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace velmora::update {

namespace {

bool isHttp(const QUrl& url) { return url.scheme() == u"http" || url.scheme() == u"https"; }

// The proxy that http_proxy, https_proxy and no_proxy name, asked for each request: a manager
// without a factory of its own goes direct.
class EnvironmentProxies : public QNetworkProxyFactory {
  public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

}  // namespace

QtHttpReader::QtHttpReader(std::chrono::milliseconds connectTimeout,
                           std::chrono::milliseconds totalTimeout)
    : connectTimeout_(connectTimeout), totalTimeout_(totalTimeout) {}

std::optional<QByteArray> QtHttpReader::get(const QString& url, std::stop_token stop) {
    const QUrl parsed(url);
    if (!parsed.isValid() || !isHttp(parsed) || stop.stop_requested()) return std::nullopt;

    // First: on a thread that Qt did not start, the loop brings the event dispatcher that the
    // manager and the timers below need.
    QEventLoop loop;
    // One manager per request, so nothing of it (connections, cookies, its HTTP thread)
    // outlives the request.
    QNetworkAccessManager manager;
    manager.setProxyFactory(new EnvironmentProxies);  // owned by the manager
    // Redirects within http and https, never from https down to http. (Looking at each one
    // ourselves, UserVerifiedRedirectPolicy, loses its way after two or three hops in Qt 6.4.)
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(parsed);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // No compression, so the size limit counts what the server sends and nothing inflates it.
    request.setRawHeader("Accept-Encoding", "identity");

    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QNetworkReply* r = reply.get();
    QByteArray body;
    bool tooLarge = false;
    // Kept as it comes, and given up once past the limit; the reply buffers no more than that.
    r->setReadBufferSize(qint64(kMaxBodySize) + 1);
    const auto keep = [&] {
        body += r->readAll();
        if (std::size_t(body.size()) > kMaxBodySize) {
            tooLarge = true;
            r->abort();
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, keep);
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [&] {
        if (r->header(QNetworkRequest::ContentLengthHeader).toULongLong() > kMaxBodySize) {
            tooLarge = true;
            r->abort();
        }
    });

    // The connect time-out covers name lookup and connection, again for each redirect; the total
    // one the whole request.
    QTimer connecting, total;
    connecting.setSingleShot(true);
    total.setSingleShot(true);
    QObject::connect(&connecting, &QTimer::timeout, r, &QNetworkReply::abort);
    QObject::connect(&total, &QTimer::timeout, r, &QNetworkReply::abort);
    QObject::connect(r, &QNetworkReply::requestSent, &connecting, &QTimer::stop);
    QObject::connect(r, &QNetworkReply::redirected, r, [&](const QUrl& to) {
        if (!isHttp(to)) return r->abort();
        connecting.start(connectTimeout_);
    });
    connecting.start(connectTimeout_);
    total.start(totalTimeout_);

    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    {
        // Asked from any thread, the abort runs here, in the loop; it ends the request at once.
        const std::stop_callback onStop(stop, [r] {
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        if (!r->isFinished()) loop.exec();
    }
    if (r->error() == QNetworkReply::NoError && !tooLarge) keep();
    if (stop.stop_requested() || tooLarge || r->error() != QNetworkReply::NoError)
        return std::nullopt;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) return std::nullopt;
    return body;
}

}  // namespace velmora::update
