// vesk-cli --judge --all-permit-levels as a script uses it: each line holds
// the skin samples at PermitLevel 5..20, and the entry at the chosen level is
// what the plain --judge line says at that level.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tune_test_support.h"

namespace {

// Runs the command-line tool as a child process and checks that one run asked for all permit
// levels agrees with sixteen plain runs, one per level. The pictures are written to a temporary
// folder first, then each run's output is parsed into one JSON object per line, and lines are
// paired by their position in the file list. The comparison is made for two accuracy values. A
// second test checks that the option is refused without the judging mode.
struct CliResult {
  int status = -1;
  QList<QJsonObject> lines;
  QString error;
};

// A run that fails to start or outlasts 60 seconds comes back with status -1 and no lines, so the
// callers' checks fail. A line that does not parse still counts, as an empty object.
CliResult RunCli(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(VESK_CLI), args);
  CliResult result;
  if (!process.waitForFinished(60000)) return result;
  result.status = process.exitCode();
  result.error = QString::fromUtf8(process.readAllStandardError());
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    if (line.isEmpty()) continue;
    result.lines.push_back(QJsonDocument::fromJson(line).object());
  }
  return result;
}

}  // namespace

class CliLevelsTest : public QObject {
  Q_OBJECT

 private slots:
  void CountsAtEveryLevelEqualPlainJudge() {
    QTemporaryDir dir;
    const QString warm = dir.filePath(QStringLiteral("warm.bmp"));
    const QString mixed = dir.filePath(QStringLiteral("mixed.jpg"));
    const QString small = dir.filePath(QStringLiteral("small.jpg"));
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    QVERIFY(vesk::testing::WriteWarmGradient(warm, 240, 180));
    QVERIFY(vesk::testing::WriteWarmGradient(mixed, 320, 200));
    QVERIFY(vesk::testing::WriteWarmGradient(small, 60, 60));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const QStringList files = {
        warm, mixed, small, broken,
        QStringLiteral(VESK_TESTDATA_DIR "/jpeg/testorig.jpg")};

    for (const char* accuracy : {"10", "3"}) {
      const CliResult all =
          RunCli(QStringList{"--judge", "--all-permit-levels", "--accuracy",
                             accuracy, "--permit", "9"} +
                 files);
      QCOMPARE(all.status, 1);  // the broken file
      QCOMPARE(all.lines.size(), files.size());
      bool moves = false;
      for (int level = 5; level <= 20; ++level) {
        const CliResult plain =
            RunCli(QStringList{"--judge", "--accuracy", accuracy, "--permit",
                               QString::number(level)} +
                   files);
        // QCOMPARE leaves the test on a mismatch, so the indexing below stays within both lists.
        QCOMPARE(plain.lines.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
          const QJsonObject& a = all.lines[i];
          const QJsonObject& p = plain.lines[i];
          QCOMPARE(a.value(QStringLiteral("path")), p.value("path"));
          const QJsonArray counts =
              a.value(QStringLiteral("skin_samples_by_permit_level")).toArray();
          if (!p.contains(QStringLiteral("skin_samples"))) {
            // No count in the plain line (thumbnail, error): none here.
            QVERIFY(
                !a.contains(QStringLiteral("skin_samples_by_permit_level")));
            continue;
          }
          // Levels 5 to 20 make 16 entries, with level 5 at index 0: level 9 is read from index 4,
          // level 20 from index 15.
          QCOMPARE(counts.size(), 16);
          QCOMPARE(counts[level - 5].toInteger(),
                   p.value(QStringLiteral("skin_samples")).toInteger());
          QCOMPARE(a.value(QStringLiteral("samples")), p.value("samples"));
          // The combined run was given permit level 9, so only there must its remaining fields
          // match too.
          if (level == 9) {
            // The line at the chosen level is the plain line plus the array.
            QJsonObject without = a;
            without.remove(QStringLiteral("skin_samples_by_permit_level"));
            QCOMPARE(without, p);
          }
          moves = moves || counts[0] != counts[15];
        }
      }
      // At least one picture must count differently at levels 5 and 20; otherwise a tool that
      // ignored the level would pass the comparisons above.
      QVERIFY(moves);
    }
  }

  void OnlyWithJudge() {
    QTemporaryDir dir;
    const CliResult r =
        RunCli({"--all-permit-levels", dir.filePath("a"), dir.filePath("b")});
    QCOMPARE(r.status, 2);
    QVERIFY(r.error.contains(QStringLiteral("--judge")));
  }
};

QTEST_GUILESS_MAIN(CliLevelsTest)
#include "cli_levels_test.moc"
