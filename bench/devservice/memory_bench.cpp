// The development service's resident memory while a client sends it request bodies: 40 bodies of
// almost 1 MiB at a time, five times over, against a baseline of as many small bodies in the same
// run. What the service keeps of each request must not grow with the bodies it was sent.
#include "dev_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

double residentMiB()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Posts `count` registrations whose bodies are about `bodyBytes` long; gives how many were answered 200.
int post(QNetworkAccessManager& manager, const QString& endpoint, int count, qsizetype bodyBytes)
{
    const QByteArray head = R"({"name":"Bench","platform":"linux","capabilities":[],"padding":")";
    const QByteArray body = head + QByteArray(qMax<qsizetype>(0, bodyBytes - head.size() - 2), 'p') + "\"}";
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(QUrl(endpoint + QStringLiteral("/v1/devices/register")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
            ++ok;
        delete reply;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fv::dev::DevService service;
    if (service.start() == 0) {
        std::fprintf(stderr, "cannot start the service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    QNetworkAccessManager manager;
    constexpr int perRound = 40;
    constexpr int rounds = 5;
    constexpr qsizetype large = 1024 * 1024 - 64;

    post(manager, service.endpoint(), 4, 100); // warm up connections and allocators
    const double start = residentMiB();
    int answered = 0;
    for (int round = 0; round < rounds; ++round)
        answered += post(manager, service.endpoint(), perRound, 100);
    const double baseline = residentMiB() - start;
    std::printf("baseline: %d small bodies, resident memory grew %.1f MiB\n", rounds * perRound, baseline);

    const double before = residentMiB();
    for (int round = 1; round <= rounds; ++round) {
        answered += post(manager, service.endpoint(), perRound, large);
        std::printf("after %3d bodies of 1 MiB: resident memory grew %.1f MiB\n", round * perRound,
                    residentMiB() - before);
    }
    const double grown = residentMiB() - before;
    std::printf("answered %d of %d; growth %.1f MiB for %d MiB sent, %.1f MiB more than the baseline "
                "(goal: flat, a few MiB)\n",
                answered, 2 * rounds * perRound, grown, rounds * perRound, grown - baseline);
    return 0;
}
