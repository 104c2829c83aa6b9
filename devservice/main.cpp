// farolivent-devservice: runs the development service until it is stopped.
#include "dev_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {

// Gives nullopt only when the file cannot be opened, and has then already printed the reason, so
// callers just return 2. An empty file is not a failure here: it gives an empty array.
std::optional<QByteArray> readSecretFile(const QString& path, const char* what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "farolivent-devservice: cannot read the %s file %s\n", what, qPrintable(path));
        return std::nullopt;
    }
    // Trimming drops the line break that editors leave at the end, which would otherwise become
    // part of the password or key. Spaces at either end of a secret are lost too.
    return file.readAll().trimmed();
}

// Prints the reason and gives exit status 2, so main can leave with a single return. Unreadable
// secret files end with the same status.
int fail(const QString& text)
{
    std::fprintf(stderr, "farolivent-devservice: %s\n", qPrintable(text));
    return 2;
}

} // namespace

// Checks the options before building the service, so a bad address, accounts mode, key or label
// ends the program before a port is opened.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("farolivent-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback development service for Farolivent desks."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port to listen on."),
                                    QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8787"));
    const QCommandLineOption allowRemote(QStringLiteral("allow-remote"),
                                         QStringLiteral("Allow listening on an address other than loopback."));
    const QCommandLineOption testControls(QStringLiteral("test-controls"),
                                          QStringLiteral("Serve the /_test/ controls."));
    const QCommandLineOption grace(QStringLiteral("grace"),
                                   QStringLiteral("Seconds a live session waits for a desk that lost its link."),
                                   QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption accounts(QStringLiteral("accounts"),
                                      QStringLiteral("Accounts: off, optional or required."), QStringLiteral("mode"),
                                      QStringLiteral("off"));
    const QCommandLineOption codeLength(QStringLiteral("code-length"),
                                        QStringLiteral("Digits of e-mailed codes (4 to 12)."), QStringLiteral("n"),
                                        QStringLiteral("6"));
    const QCommandLineOption codeTtl(QStringLiteral("code-ttl"), QStringLiteral("Seconds an e-mailed code lasts."),
                                     QStringLiteral("seconds"), QStringLiteral("600"));
    const QCommandLineOption stun(QStringLiteral("stun"),
                                  QStringLiteral("A STUN server URL for /v1/ice-servers (repeatable)."),
                                  QStringLiteral("url"));
    const QCommandLineOption turn(QStringLiteral("turn"),
                                  QStringLiteral("A TURN server URL for /v1/ice-servers (repeatable)."),
                                  QStringLiteral("url"));
    const QCommandLineOption turnUser(QStringLiteral("turn-user"), QStringLiteral("Fixed TURN user name."),
                                      QStringLiteral("name"));
    const QCommandLineOption turnPasswordFile(QStringLiteral("turn-password-file"),
                                              QStringLiteral("File holding the fixed TURN password."),
                                              QStringLiteral("path"));
    const QCommandLineOption turnSecretFile(
        QStringLiteral("turn-secret-file"),
        QStringLiteral("File holding the TURN REST shared secret (time-limited credentials)."), QStringLiteral("path"));
    const QCommandLineOption releaseKeyFile(
        QStringLiteral("release-key-file"),
        QStringLiteral("File holding the Base64 32-byte Ed25519 seed that signs release manifests."),
        QStringLiteral("path"));
    const QCommandLineOption releaseFiles(QStringLiteral("release-files"),
                                          QStringLiteral("Folder whose files are served under /releases/."),
                                          QStringLiteral("path"));
    const QCommandLineOption minVersion(QStringLiteral("min-version"), QStringLiteral("Oldest client version allowed."),
                                        QStringLiteral("version"));
    const QCommandLineOption latestVersion(QStringLiteral("latest-version"), QStringLiteral("Newest client version."),
                                           QStringLiteral("version"));
    const QCommandLineOption downloadUrl(QStringLiteral("download-url"), QStringLiteral("Download page for updates."),
                                         QStringLiteral("url"));
    const QCommandLineOption wolNetwork(
        QStringLiteral("wol-network"),
        QStringLiteral("The local network new desks are on; wakes go through desks on the same one."),
        QStringLiteral("label"), QStringLiteral("lan"));
    parser.addOption(wolNetwork);
    parser.addOptions({listen, allowRemote, testControls, grace, accounts, codeLength, codeTtl, stun, turn, turnUser,
                       turnPasswordFile, turnSecretFile, releaseKeyFile, releaseFiles, minVersion, latestVersion,
                       downloadUrl});
    // Prints help or a parsing error and exits the process by itself, so the code below runs only
    // with options that were understood.
    parser.process(app);

    const QString listenText = parser.value(listen);
    // The last colon splits host from port because IPv6 addresses hold colons themselves:
    // "[::1]:8787" splits into "[::1]" and "8787", and the brackets are then taken off to leave
    // "::1".
    const qsizetype colon = listenText.lastIndexOf(u':');
    bool portOk = false;
    // Without a colon portOk stays false, which the check below refuses. The number is read as a
    // uint so that 70000 is still seen as 70000 and fails the range check.
    const uint port = colon < 0 ? 0 : listenText.mid(colon + 1).toUInt(&portOk);
    QString host = colon < 0 ? QString() : listenText.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // QHostAddress reads numeric addresses and looks up no names, so "localhost" is turned into
    // its address here. Another host name gives a null address and is refused below.
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
    if (!portOk || port > 65535 || address.isNull())
        return fail(QStringLiteral("--listen takes an address and a port, e.g. 127.0.0.1:8787"));
    if (!address.isLoopback()) {
        if (!parser.isSet(allowRemote))
            return fail(
                QStringLiteral("refusing to listen on %1: only loopback addresses are allowed without --allow-remote")
                    .arg(host));
        std::fprintf(stderr,
                     "farolivent-devservice: WARNING: listening on %s, which other computers may reach. "
                     "This service has no TLS and keeps test controls; use it on trusted networks only.\n",
                     qPrintable(host));
    }

    fv::dev::DevServiceOptions options;
    options.printCodes = true;
    options.testControls = parser.isSet(testControls);
    options.signalGraceSeconds = parser.value(grace).toInt();
    // An unknown mode name gives no value and stops the start; it does not fall back to "off".
    const auto mode = fv::dev::accountsModeFromName(parser.value(accounts));
    if (!mode)
        return fail(QStringLiteral("--accounts is off, optional or required"));
    options.accounts = *mode;
    // Out-of-range lengths are pulled to the nearest limit instead of refused: 2 becomes 4 and 20
    // becomes 12. Text that is not a number reads as 0 and so becomes 4.
    options.codeLength = qBound(4, parser.value(codeLength).toInt(), 12);
    // Zero, negative and unreadable values become one second.
    options.codeTtlSeconds = qMax(1, parser.value(codeTtl).toInt());
    // Each URL becomes an entry of its own, with no user name or password.
    for (const QString& url : parser.values(stun))
        options.iceServers.append({{url}, {}, {}});
    // Read before the loop below because each TURN entry takes a copy of it. Without the file
    // option it stays empty.
    QString turnPassword;
    if (parser.isSet(turnPasswordFile)) {
        const auto secret = readSecretFile(parser.value(turnPasswordFile), "TURN password");
        if (!secret)
            return 2;
        turnPassword = QString::fromUtf8(*secret);
    }
    for (const QString& url : parser.values(turn))
        options.iceServers.append({{url}, parser.value(turnUser), turnPassword});
    // The shared secret is kept apart from the fixed user name and password. Giving both kinds of
    // option sets both; nothing here chooses between them.
    if (parser.isSet(turnSecretFile)) {
        const auto secret = readSecretFile(parser.value(turnSecretFile), "TURN secret");
        if (!secret)
            return 2;
        options.turnSecret = QString::fromUtf8(*secret);
    }
    if (parser.isSet(releaseKeyFile)) {
        const auto seed = readSecretFile(parser.value(releaseKeyFile), "release key");
        if (!seed)
            return 2;
        // By default fromBase64 skips characters that are not Base64 instead of failing, so the
        // length test is what catches a wrong file. A seed of 32 bytes is 44 characters of padded
        // Base64.
        options.releaseSigningSeed = QByteArray::fromBase64(*seed);
        if (options.releaseSigningSeed.size() != 32)
            return fail(QStringLiteral("the release key file must hold the Base64 text of 32 bytes"));
    }
    options.releaseFiles = parser.value(releaseFiles);
    options.wolNetwork = parser.value(wolNetwork);
    // The option defaults to "lan", so this is reached only when an empty label was given
    // explicitly.
    if (options.wolNetwork.isEmpty())
        return fail(QStringLiteral("--wol-network takes a label"));
    options.minimumVersion = parser.value(minVersion);
    options.latestVersion = parser.value(latestVersion);
    options.downloadUrl = parser.value(downloadUrl);

    fv::dev::DevService service(options);
    // A result of 0 means that listening failed. The cast loses nothing, since ports above 65535
    // were refused earlier.
    if (service.start(address, quint16(port)) == 0)
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listenText, service.errorString()));
    std::printf("farolivent-devservice: listening on %s%s\n", qPrintable(service.endpoint()),
                options.testControls ? " (test controls on)" : "");
    // When stdout is a pipe or a file it is usually buffered in full, so without the flush a
    // script waiting for this line could wait as long as the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
