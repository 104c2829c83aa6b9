// The app starts itself again so that its large blocks come in huge pages, keeping any setting
// the user made.
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct ChildRun {
    qint64 pid = 0;   // the id the program reported
    QString name;     // the name it runs under
    QString tunables; // its GLIBC_TUNABLES
    qint64 hugeKb = 0;
};

ChildRun runChild(const QString& tunables)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GLIBC_TUNABLES"));
    if (!tunables.isNull())
        env.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);
    child.setProcessEnvironment(env);
    child.start(QString::fromLocal8Bit(qgetenv("FV_HUGE_PAGES_CHILD")), {});
    ChildRun run;
    if (!child.waitForStarted(10000))
        return run;
    const qint64 started = child.processId();
    if (!child.waitForFinished(20000) || child.exitCode() != 0)
        return run;
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.size() < 4 || lines[0].toLongLong() != started)
        return run;
    run.pid = started;
    run.name = lines[1];
    run.tunables = lines[2];
    run.hugeKb = lines[3].toLongLong();
    return run;
}

// The address sanitizer brings an allocator of its own, which reads no C library setting. GCC
// says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FV_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(FV_TEST_ADDRESS_SANITIZER)
constexpr bool kLibraryAllocator = false;
#else
constexpr bool kLibraryAllocator = true;
#endif

bool hugePagesOnRequest()
{
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!mode.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = mode.readAll();
    return text.contains("[always]") || text.contains("[madvise]");
}

TEST(Memory, TheProgramRunsWithHugePagesUnlessTheUserChoseOtherwise)
{
    struct Case {
        const char* given; // nullptr: no GLIBC_TUNABLES at all
        const char* expected;
        bool huge;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1", true},
        {"", "glibc.malloc.hugetlb=1", true},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", true},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(none)");
        const ChildRun run = runChild(c.given ? QString::fromLatin1(c.given) : QString());
        ASSERT_NE(run.pid, 0) << "the program did not run to its end in the process it started in";
        EXPECT_EQ(run.name, QStringLiteral("huge-pages-chil")); // as ps shows it (15 characters)
        EXPECT_EQ(run.tunables, QString::fromLatin1(c.expected));
        if (kLibraryAllocator && hugePagesOnRequest()) {
            if (c.huge)
                EXPECT_GT(run.hugeKb, 0);
            else
                EXPECT_EQ(run.hugeKb, 0);
        }
    }
}

} // namespace
