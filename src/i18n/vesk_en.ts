<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>CliTexts</name>
    <message>
        <location filename="../cli/cli_host.cc" line="+157"/>
        <source>&quot;%1&quot; を &quot;%2&quot; で上書きしますか (同一のファイル)? [y]はい, [n]いいえ: %3 としてコピー, [a]以降もすべてはい, [o]以降もすべていいえ, [q]中止</source>
        <translation>Overwrite &quot;%1&quot; with &quot;%2&quot; (identical)? [y]es, [n]o: copy as %3, [a]ll, n[o]ne, [q]uit</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>&quot;%1&quot; を &quot;%2&quot; で上書きしますか (同一のファイル)? [y]はい, [n]いいえ: 次の番号の名前でコピー, [a]以降もすべてはい, [o]以降もすべていいえ, [q]中止</source>
        <translation>Overwrite &quot;%1&quot; with &quot;%2&quot; (identical)? [y]es, [n]o: copy under the next numbered name, [a]ll, n[o]ne, [q]uit</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>y, n, a, o, q のいずれかで答えてください</source>
        <translation>Please answer y, n, a, o or q</translation>
    </message>
    <message>
        <location filename="../cli/main.cc" line="+44"/>
        <source>試しの実行です (--dry-run)。ディスク上は何も変更していません。</source>
        <translation>This was a dry run (--dry-run): nothing on disk was changed.</translation>
    </message>
</context>
<context>
    <name>Form1</name>
    <message>
        <location filename="../app/form1.ui" line="+12"/>
        <source>1.コンフィグレーション</source>
        <translation>1.Configuration</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>肌色チェック</source>
        <translation>Skin check</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+10"/>
        <source>許容レベル</source>
        <translation>Tolerance</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>許容レベルの値</source>
        <translation>Value of the tolerance</translation>
    </message>
    <message>
        <location line="+17"/>
        <location line="+10"/>
        <source>判定レベル</source>
        <translation>Threshold</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>判定レベルの値</source>
        <translation>Value of the threshold</translation>
    </message>
    <message>
        <location line="+17"/>
        <location line="+10"/>
        <source>精度</source>
        <translation>Spacing</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>精度の値</source>
        <translation>Value of the spacing</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>バナー判定</source>
        <translation>Banner check</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>バナーの縦横比の値</source>
        <translation>Value of the banner ratio</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>バナーの縦横比</source>
        <translation>Banner ratio</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>サムネイル判定</source>
        <translation>Thumb check</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>サムネイルの大きさの値</source>
        <translation>Value of the thumbnail size</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>サムネイルの大きさ</source>
        <translation>Thumbnail size</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>GIFを除外する</source>
        <translation>Exclude GIFs</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>初期値</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>2.ファイルの移動先</source>
        <translation>2.Destination</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+4"/>
        <source>移動先フォルダ</source>
        <translation>Destination folder</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>元ファイルを削除</source>
        <translation>Delete originals</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+39"/>
        <source>参照</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <location line="-34"/>
        <source>上書き確認</source>
        <translation>Ask to replace</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>非肌色ファイルを移動する</source>
        <translation>Move non-skin files</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>肌色ファイルを移動する</source>
        <translation>Move skin files</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>3.実行</source>
        <translation>3.Run</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+4"/>
        <source>対象フォルダ</source>
        <translation>Target folder</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>進み具合</source>
        <translation>Progress</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>プレビュー</source>
        <translation>Preview</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>処理中の画像の縮小表示</source>
        <translation>A reduced view of the picture being checked</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>判定</source>
        <translation>Start</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>ヘルプ</source>
        <translation>Help</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>処理中のファイル</source>
        <translation>File being checked</translation>
    </message>
</context>
<context>
    <name>Form2</name>
    <message>
        <location filename="../app/form2.ui" line="+8"/>
        <source>Vesk上書き確認</source>
        <translation>Vesk overwrite check</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>コピーしようとする画像</source>
        <translation>Picture to be copied</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>移動先にある画像</source>
        <translation>Picture in the destination</translation>
    </message>
    <message>
        <location line="+67"/>
        <source>同一ファイルと思われます。処理を決定してください。</source>
        <translation>The files seem identical. Choose what to do.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>上書き</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>リネーム</source>
        <translation>Rename</translation>
    </message>
    <message>
        <location line="-78"/>
        <source>コピー元</source>
        <translation>Source</translation>
    </message>
    <message>
        <location line="+30"/>
        <source>移動先</source>
        <translation>Destination</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>以降も同じ処理をする</source>
        <translation>Do the same for the rest</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>この処理の残りの同一ファイルにも、同じ答えを使います</source>
        <translation>Give the same answer for the rest of this run&apos;s identical files</translation>
    </message>
</context>
<context>
    <name>RunTexts</name>
    <message>
        <location filename="../run/run_texts.cc" line="+37"/>
        <source>パスが見つかりません</source>
        <translation>The path was not found</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ディスクの空き容量が不足しています</source>
        <translation>There is not enough free space on the disk</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>アクセスが拒否されました</source>
        <translation>Access was denied</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>デバイスの入出力エラーです</source>
        <translation>An input/output error of the device</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>開いているファイルが多すぎます</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>パスまたはファイルへのアクセスエラーです (Error №%1)</source>
        <translation>The path or file cannot be accessed (Error №%1)</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>コンフィグレーションを行ってください</source>
        <translation>Please choose at least one check in the configuration</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>移動先フォルダを指定してください</source>
        <translation>Please give the destination folder</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>移動先フォルダを作成できません。</source>
        <translation>The destination folder cannot be created.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>移動先フォルダがフォルダではありません。</source>
        <translation>The destination folder is not a folder.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>移動先フォルダを開けません。</source>
        <translation>The destination folder cannot be opened.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>移動先フォルダに書き込めません。</source>
        <translation>Nothing can be written into the destination folder.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>対象フォルダを指定してください</source>
        <translation>Please give the target folder</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>対象フォルダが見つかりません</source>
        <translation>The target folder was not found</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>対象フォルダがフォルダではありません。</source>
        <translation>The target folder is not a folder.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>処理の記録を書き込めないため、処理を開始できません。</source>
        <translation>The run cannot start: its journal cannot be written.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>対象フォルダを開けません。</source>
        <translation>The target folder cannot be opened.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>開くことのできるファイル数の上限が低すぎるため、処理を開始できません。</source>
        <translation>The run cannot start: the limit on open files is too low.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>処理には、すでに開いているファイルのほかに %1 個以上が必要です。</source>
        <translation>A run needs at least %1 files open beside those open already.</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>移動先フォルダが見つかりません。</source>
        <translation>The destination folder was not found.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>フォルダを作成しますか？</source>
        <translation>Create the folder?</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>%1を開けませんでした。</source>
        <translation>%1 could not be opened.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>%1にて未対応のエラーが発生しました。</source>
        <translation>An unexpected error occurred at %1.</translation>
    </message>
    <message>
        <location line="-4"/>
        <location line="+7"/>
        <source>このファイルを無視して処理を続行します。Error №%1</source>
        <translation>This file is skipped and the run goes on. Error №%1</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>処理が終了しました。</source>
        <translation>The run has finished.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>ファイル総数</source>
        <translation>Total files</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>コピーしたファイル数</source>
        <translation>Files copied</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>上書き数</source>
        <translation>Overwritten</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>エラー数</source>
        <translation>Errors</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>肌色ファイル</source>
        <translation>Skin files</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>非肌色ファイル</source>
        <translation>Non-skin files</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>サムネイル</source>
        <translation>Thumbnails</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>バナー</source>
        <translation>Banners</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>処理時間</source>
        <translation>Time taken</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>除外した項目数</source>
        <translation>Items excluded</translation>
    </message>
</context>
<context>
    <name>StoredSettings</name>
    <message>
        <location filename="../settings/stored_settings.cc" line="+409"/>
        <source>設定を保存できませんでした。</source>
        <translation>The settings could not be saved.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>ディスクの空き容量が不足しています</source>
        <translation>There is not enough free space on the disk</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>書き込みが許可されていません</source>
        <translation>Writing is not permitted</translation>
    </message>
</context>
<context>
    <name>vesk-cli</name>
    <message>
        <location filename="../cli/cli_host.cc" line="-33"/>
        <source>%1: %2 (error %3); the folder is skipped</source>
        <translation>%1: %2 (error %3); the folder is skipped</translation>
    </message>
    <message>
        <location line="-12"/>
        <source> (only the last level is created, and %1 does not exist)</source>
        <translation> (only the last level is created, and %1 does not exist)</translation>
    </message>
    <message>
        <location filename="../cli/options.cc" line="+532"/>
        <source>%1 takes a whole number of tenths from %2 to %3, or %4 to %5 as the window shows it, not &apos;%6&apos;</source>
        <translation>%1 takes a whole number of tenths from %2 to %3, or %4 to %5 as the window shows it, not &apos;%6&apos;</translation>
    </message>
    <message>
        <location line="-83"/>
        <source>unknown option &apos;%1&apos;; did you mean %2?</source>
        <translation>unknown option &apos;%1&apos;; did you mean %2?</translation>
    </message>
    <message>
        <location filename="../cli/judge_command.cc" line="+136"/>
        <source>%1: is a folder; --judge takes picture files. To judge a folder tree: vesk-cli --dry-run --report - %1 DESTINATION</source>
        <translation>%1: is a folder; --judge takes picture files. To judge a folder tree: vesk-cli --dry-run --report - %1 DESTINATION</translation>
    </message>
    <message>
        <location line="+98"/>
        <source>cannot read the list %1: %2</source>
        <translation>cannot read the list %1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>standard input</source>
        <translation>standard input</translation>
    </message>
    <message>
        <location filename="../cli/cli_common.cc" line="+26"/>
        <source>Try &apos;vesk-cli --help&apos;.</source>
        <translation>Try &apos;vesk-cli --help&apos;.</translation>
    </message>
    <message>
        <location filename="../cli/judge_command.cc" line="-161"/>
        <source>cannot make the folder %1: %2</source>
        <translation>cannot make the folder %1: %2</translation>
    </message>
    <message>
        <location filename="../cli/main.cc" line="+22"/>
        <source>%1 marks ignored; the rule judged these:</source>
        <translation>%1 marks ignored; the rule judged these:</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>the stored settings name no target or destination</source>
        <translation>the stored settings name no target or destination</translation>
    </message>
    <message>
        <location line="+3"/>
        <location filename="../cli/options.cc" line="+122"/>
        <source>--trash goes with --delete-source</source>
        <translation>--trash goes with --delete-source</translation>
    </message>
    <message>
        <location line="+78"/>
        <source>the stored settings cannot be used as they stand: %1</source>
        <translation>the stored settings cannot be used as they stand: %1</translation>
    </message>
    <message>
        <location line="+22"/>
        <location line="+27"/>
        <source>cannot write the report %1: %2</source>
        <translation>cannot write the report %1: %2</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>cannot write the output: %1</source>
        <translation>cannot write the output: %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>cannot write the report to standard output: %1</source>
        <translation>cannot write the report to standard output: %1</translation>
    </message>
    <message>
        <location filename="../cli/cli_host.cc" line="+151"/>
        <source>%1: creating the destination folder</source>
        <translation>%1: creating the destination folder</translation>
    </message>
    <message>
        <location line="-136"/>
        <source>%1: %2 (error %3); the file is skipped</source>
        <translation>%1: %2 (error %3); the file is skipped</translation>
    </message>
    <message>
        <location line="+174"/>
        <source>%1 is identical to %2; standard input is not a terminal, so it is overwritten</source>
        <translation>%1 is identical to %2; standard input is not a terminal, so it is overwritten</translation>
    </message>
    <message>
        <location line="+83"/>
        <source>%1 pictures/s  %2 left</source>
        <translation>%1 pictures/s  %2 left</translation>
    </message>
    <message>
        <location filename="../cli/undo_command.cc" line="+165"/>
        <source>no run journals in %1</source>
        <translation>no run journals in %1</translation>
    </message>
    <message>
        <location line="-30"/>
        <source>(still going)</source>
        <translation>(still going)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>(cut short: killed)</source>
        <translation>(cut short: killed)</translation>
    </message>
    <message>
        <location line="-19"/>
        <source>--limit wants a whole number from 1, not &apos;%1&apos;</source>
        <translation>--limit wants a whole number from 1, not &apos;%1&apos;</translation>
    </message>
    <message>
        <location line="+186"/>
        <source>the run %1 is still going (or being undone); undo it once it has ended</source>
        <translation>the run %1 is still going (or being undone); undo it once it has ended</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>cannot undo: the journal %1 cannot be read</source>
        <translation>cannot undo: the journal %1 cannot be read</translation>
    </message>
    <message>
        <location line="-176"/>
        <source>(stopped)</source>
        <translation>(stopped)</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>its name holds another file now</source>
        <translation>its name holds another file now</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the copy no longer holds the bytes the run wrote</source>
        <translation>the copy no longer holds the bytes the run wrote</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the copy is gone</source>
        <translation>the copy is gone</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>kept: it holds the bytes of a source that could not be put back</source>
        <translation>kept: it holds the bytes of a source that could not be put back</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>kept: its source is not in its place</source>
        <translation>kept: its source is not in its place</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>its folder is gone</source>
        <translation>its folder is gone</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the journal does not say which copy holds it</source>
        <translation>the journal does not say which copy holds it</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the folder the run made holds other files</source>
        <translation>the folder the run made holds other files</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>already back  %1</source>
        <translation>already back  %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>would restore  %1  (from the trash)</source>
        <translation>would restore  %1  (from the trash)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>restored  %1  (from the trash)</source>
        <translation>restored  %1  (from the trash)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>would restore  %1  (from %2)</source>
        <translation>would restore  %1  (from %2)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>restored  %1  (from %2)</source>
        <translation>restored  %1  (from %2)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>already removed  %1</source>
        <translation>already removed  %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>would remove  %1</source>
        <translation>would remove  %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>removed  %1</source>
        <translation>removed  %1</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>would leave  %1: %2</source>
        <translation>would leave  %1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>left  %1: %2</source>
        <translation>left  %1: %2</translation>
    </message>
    <message>
        <location filename="../cli/options.cc" line="-31"/>
        <source>%1 takes a whole number from %2 to %3, not &apos;%4&apos;</source>
        <translation>%1 takes a whole number from %2 to %3, not &apos;%4&apos;</translation>
    </message>
    <message>
        <location line="+95"/>
        <location line="+29"/>
        <location filename="../cli/undo_command.cc" line="-141"/>
        <source>%1 needs a value</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <location line="-163"/>
        <source>--judge takes no value; name the files after it</source>
        <translation>--judge takes no value; name the files after it</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>%1 takes no value</source>
        <translation>%1 takes no value</translation>
    </message>
    <message>
        <location line="-326"/>
        <source>--formats takes a list of formats or extensions, %1 (or all), not &apos;%2&apos;</source>
        <translation>--formats takes a list of formats or extensions, %1 (or all), not &apos;%2&apos;</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>--exclude needs a pattern</source>
        <translation>--exclude needs a pattern</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>--report needs a file name, or - for standard output</source>
        <translation>--report needs a file name, or - for standard output</translation>
    </message>
    <message>
        <location line="+252"/>
        <location filename="../cli/undo_command.cc" line="-3"/>
        <location line="+169"/>
        <source>unknown option &apos;%1&apos;</source>
        <translation>unknown option &apos;%1&apos;</translation>
    </message>
    <message>
        <location line="+108"/>
        <source>--judge needs at least one file</source>
        <translation>--judge needs at least one file</translation>
    </message>
    <message>
        <location line="-329"/>
        <source>skin-colour tolerance, %1 to %2 (tenths; default %5),
or as the window shows it, %6 to %7</source>
        <extracomment>%1 to %2: the range; %5: the default; %6 to %7: the range as the window shows it.</extracomment>
        <translation>skin-colour tolerance, %1 to %2 (tenths; default %5),
or as the window shows it, %6 to %7</translation>
    </message>
    <message>
        <location line="-23"/>
        <source>--explain needs a folder</source>
        <translation>--explain needs a folder</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>--files-from needs a file name, or - for standard input</source>
        <translation>--files-from needs a file name, or - for standard input</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>skin share in percent above which a picture is
skin-coloured, %1 to %2 (default %5)</source>
        <translation>skin share in percent above which a picture is
skin-coloured, %1 to %2 (default %5)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>sampling step in pixels, %1 to %2 (default %5)</source>
        <translation>sampling step in pixels, %1 to %2 (default %5)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>size at or below which a picture is a thumbnail,
%1 to %2 (default %5)</source>
        <translation>size at or below which a picture is a thumbnail,
%1 to %2 (default %5)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>aspect-ratio limit of a banner, %1 to %2 (tenths;
default %5), or as the window shows it, %6 to %7</source>
        <translation>aspect-ratio limit of a banner, %1 to %2 (tenths;
default %5), or as the window shows it, %6 to %7</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>no skin-colour test</source>
        <translation>no skin-colour test</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>no banner test</source>
        <translation>no banner test</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>no thumbnail test</source>
        <translation>no thumbnail test</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>copy the pictures judged not skin-coloured (banners
and thumbnails among them) instead of the skin ones</source>
        <translation>copy the pictures judged not skin-coloured (banners
and thumbnails among them) instead of the skin ones</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>delete each source file after its copy is complete</source>
        <translation>delete each source file after its copy is complete</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>with --delete-source: move each source to the
desktop&apos;s trash of its own volume instead of deleting
it; a source whose volume has no usable trash is kept</source>
        <translation>with --delete-source: move each source to the
desktop&apos;s trash of its own volume instead of deleting
it; a source whose volume has no usable trash is kept</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>ask on the terminal before overwriting an identical
file (without a terminal: overwrite, and say so)</source>
        <translation>ask on the terminal before overwriting an identical
file (without a terminal: overwrite, and say so)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>start from the window program&apos;s stored settings;
without TARGET and DESTINATION, its stored folders</source>
        <translation>start from the window program&apos;s stored settings;
without TARGET and DESTINATION, its stored folders</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>the picture formats read, a comma-separated list of
%3,
or all (default jpg,jpeg,bmp); a camera RAW file is
judged on the full-size JPEG preview it embeds</source>
        <extracomment>%3: the formats&apos; names.</extracomment>
        <translation>the picture formats read, a comma-separated list of
%3,
or all (default jpg,jpeg,bmp); a camera RAW file is
judged on the full-size JPEG preview it embeds</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>leave out, as if absent, the folders and files whose
name matches the shell-style PATTERN, or, for a
PATTERN with a &quot;/&quot;, whose path below %8 does;
may be given more than once</source>
        <translation>leave out, as if absent, the folders and files whose
name matches the shell-style PATTERN, or, for a
PATTERN with a &quot;/&quot;, whose path below %8 does;
may be given more than once</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>leave out what other programs leave in picture
folders:
%4</source>
        <extracomment>%4: the junk preset&apos;s names, one or more whole lines.</extracomment>
        <translation>leave out what other programs leave in picture
folders:
%4</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>copy each picture into the same folder below
DESTINATION as it lies in below TARGET (folders made
as needed) instead of into DESTINATION itself</source>
        <translation>copy each picture into the same folder below
DESTINATION as it lies in below TARGET (folders made
as needed) instead of into DESTINATION itself</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>with --judge: each line also holds the skin samples
at every PermitLevel (an array)</source>
        <translation>with --judge: each line also holds the skin samples
at every PermitLevel (an array)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>with --judge: write into DIR, for each picture, a
small PNG of its sample points, skin ones tinted
with a white dot, the others with a black dot; its
line names it (explain) and gives the threshold
(threshold_permille)</source>
        <translation>with --judge: write into DIR, for each picture, a
small PNG of its sample points, skin ones tinted
with a white dot, the others with a black dot; its
line names it (explain) and gives the threshold
(threshold_permille)</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>with --judge: judge too the files FILE names, one a
line, after those on the command line; - for
standard input</source>
        <translation>with --judge: judge too the files FILE names, one a
line, after those on the command line; - for
standard input</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>with --files-from: each name ends with a NUL byte
instead of a newline, so that any name can be listed</source>
        <translation>with --files-from: each name ends with a NUL byte
instead of a newline, so that any name can be listed</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>a picture marked skin or not skin in vesk-tune is
taken as its mark says (verdict_from: mark); a mark
on a file changed since is ignored and listed</source>
        <translation>a picture marked skin or not skin in vesk-tune is
taken as its mark says (verdict_from: mark); a mark
on a file changed since is ignored and listed</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>judge and report only; nothing on disk changes, and
the destination is not created</source>
        <translation>judge and report only; nothing on disk changes, and
the destination is not created</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>one JSON line per picture file reached, in
processing order; - for standard output (the summary
is then not printed)</source>
        <translation>one JSON line per picture file reached, in
processing order; - for standard output (the summary
is then not printed)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>decoding workers, %1 to %2 (default: every core)</source>
        <translation>decoding workers, %1 to %2 (default: every core)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>memory in MiB, at least %1, that the decoders share
for the buffers that grow with a picture&apos;s area
(default: half the memory the process may use); a
picture that needs more than all of it is error 7</source>
        <extracomment>%1: the least budget.</extracomment>
        <translation>memory in MiB, at least %1, that the decoders share
for the buffers that grow with a picture&apos;s area
(default: half the memory the process may use); a
picture that needs more than all of it is error 7</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>no progress on the terminal</source>
        <translation>no progress on the terminal</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>name the JPEG library and whether its grid route
is on, on standard error, before anything else</source>
        <translation>name the JPEG library and whether its grid route
is on, on standard error, before anything else</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>keep run journals N days, %1 to %2 (0: for ever;
default: the store&apos;s [Extra] Journal Days, else 90)</source>
        <translation>keep run journals N days, %1 to %2 (0: for ever;
default: the store&apos;s [Extra] Journal Days, else 90)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>this text</source>
        <translation>this text</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the program&apos;s version</source>
        <translation>the program&apos;s version</translation>
    </message>
    <message>
        <location line="+170"/>
        <source>--marks goes with a run of TARGET DESTINATION</source>
        <translation>--marks goes with a run of TARGET DESTINATION</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>--null goes with --files-from</source>
        <translation>--null goes with --files-from</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>--files-from and --null go with --judge</source>
        <translation>--files-from and --null go with --judge</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>--all-permit-levels goes with --judge</source>
        <translation>--all-permit-levels goes with --judge</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>--explain goes with --judge</source>
        <translation>--explain goes with --judge</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>name the TARGET and the DESTINATION folders</source>
        <translation>name the TARGET and the DESTINATION folders</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>too many operands: give one TARGET and one DESTINATION</source>
        <translation>too many operands: give one TARGET and one DESTINATION</translation>
    </message>
    <message>
        <location line="+196"/>
        <source>Usage: vesk-cli [options] TARGET DESTINATION
   or: vesk-cli [options] --judge FILE...
   or: vesk-cli runs
   or: vesk-cli undo [--dry-run] [RUN]

Walks the folder tree TARGET, judges every JPEG and BMP picture by skin
colour, and copies the chosen pictures into DESTINATION (its last level is
created when missing). With --judge, judges the named files and prints one
report line for each; nothing is copied.
</source>
        <translation>Usage: vesk-cli [options] TARGET DESTINATION
   or: vesk-cli [options] --judge FILE...
   or: vesk-cli runs
   or: vesk-cli undo [--dry-run] [RUN]

Walks the folder tree TARGET, judges every JPEG and BMP picture by skin
colour, and copies the chosen pictures into DESTINATION (its last level is
created when missing). With --judge, judges the named files and prints one
report line for each; nothing is copied.
</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Settings (defaults are the window program&apos;s):</source>
        <translation>Settings (defaults are the window program&apos;s):</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>What is read, and where copies go:</source>
        <translation>What is read, and where copies go:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Run:</source>
        <translation>Run:</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Report lines hold path, verdict (banner, thumbnail, unchecked, skin, nonskin,
error), verdict_from (mark, where --marks let a mark decide), width, height,
samples, skin_samples, share_permille, selected,
action (copied, overwritten, same-folder, not-selected, error, would-copy,
would-overwrite), target, error_number and error_message; a field that does
not apply is left out. With --all-permit-levels, a line that holds
skin_samples also holds skin_samples_by_permit_level, the skin samples at
PermitLevel 5, 6, ... 20; its entry at --permit equals skin_samples. Paths are written as UTF-8; a byte of a name that is
not valid UTF-8 is written as U+FFFD.
</source>
        <translation>Report lines hold path, verdict (banner, thumbnail, unchecked, skin, nonskin,
error), verdict_from (mark, where --marks let a mark decide), width, height,
samples, skin_samples, share_permille, selected,
action (copied, overwritten, same-folder, not-selected, error, would-copy,
would-overwrite), target, error_number and error_message; a field that does
not apply is left out. With --all-permit-levels, a line that holds
skin_samples also holds skin_samples_by_permit_level, the skin samples at
PermitLevel 5, 6, ... 20; its entry at --permit equals skin_samples. Paths are written as UTF-8; a byte of a name that is
not valid UTF-8 is written as U+FFFD.
</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Every real run writes a journal of what it changed under
$XDG_STATE_HOME/vesk/runs (default ~/.local/state/vesk/runs); a run that
cannot write it does not start. `vesk-cli runs` lists the journals, and
`vesk-cli undo` takes the latest run not yet undone back (or RUN, an id of
that list): deleted or trashed sources are put back, then the copies it made
are removed while they still hold the bytes it wrote. What cannot be put
back is left as it is and listed with its reason; with --dry-run, undo only
says what it would do. Undo exits 0 only when everything was put back, 1
when something was left, 3 when its journal cannot be written or the run is
still going. A folder named runs or undo is given as ./runs or ./undo.
</source>
        <translation>Every real run writes a journal of what it changed under
$XDG_STATE_HOME/vesk/runs (default ~/.local/state/vesk/runs); a run that
cannot write it does not start. `vesk-cli runs` lists the journals, and
`vesk-cli undo` takes the latest run not yet undone back (or RUN, an id of
that list): deleted or trashed sources are put back, then the copies it made
are removed while they still hold the bytes it wrote. What cannot be put
back is left as it is and listed with its reason; with --dry-run, undo only
says what it would do. Undo exits 0 only when everything was put back, 1
when something was left, 3 when its journal cannot be written or the run is
still going. A folder named runs or undo is given as ./runs or ./undo.
</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Ctrl-C stops the run at the next picture file; the summary is still printed.
</source>
        <translation>Ctrl-C stops the run at the next picture file; the summary is still printed.
</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Exit status: 0 done without file errors; 1 done with file errors; 2 bad usage
or settings; 3 target missing or destination unusable; 130 stopped.
</source>
        <translation>Exit status: 0 done without file errors; 1 done with file errors; 2 bad usage
or settings; 3 target missing or destination unusable; 130 stopped.
</translation>
    </message>
    <message>
        <location filename="../cli/undo_command.cc" line="+2"/>
        <source>undo takes one RUN at most</source>
        <translation>undo takes one RUN at most</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>no run journal %1 in %2 (see &apos;vesk-cli runs&apos;)</source>
        <translation>no run journal %1 in %2 (see &apos;vesk-cli runs&apos;)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>nothing to undo: no run in %1 changed anything that is not undone yet</source>
        <translation>nothing to undo: no run in %1 changed anything that is not undone yet</translation>
    </message>
    <message>
        <location line="+34"/>
        <source>What undo would do to the run %1 (started %2, %3 -&gt; %4):</source>
        <translation>What undo would do to the run %1 (started %2, %3 -&gt; %4):</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Undoing the run %1 (started %2, %3 -&gt; %4):</source>
        <translation>Undoing the run %1 (started %2, %3 -&gt; %4):</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>(its journal ends early: the run was killed or cut short; what it records is put back)</source>
        <translation>(its journal ends early: the run was killed or cut short; what it records is put back)</translation>
    </message>
    <message>
        <location line="+72"/>
        <source>cannot undo: %1</source>
        <translation>cannot undo: %1</translation>
    </message>
    <message>
        <location line="-53"/>
        <source>Would restore %1, remove %2, leave %3.</source>
        <translation>Would restore %1, remove %2, leave %3.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Restored %1, removed %2, left %3.</source>
        <translation>Restored %1, removed %2, left %3.</translation>
    </message>
    <message>
        <location line="-5"/>
        <source>Restored %1, removed %2, left %3; already back %4.</source>
        <translation>Restored %1, removed %2, left %3; already back %4.</translation>
    </message>
    <message>
        <location line="-3"/>
        <source>Would restore %1, remove %2, leave %3; already back %4.</source>
        <translation>Would restore %1, remove %2, leave %3; already back %4.</translation>
    </message>
    <message>
        <location line="-145"/>
        <source>its source name holds another file now</source>
        <translation>its source name holds another file now</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>outside the run&apos;s folders, or reached through a link; refused</source>
        <translation>outside the run&apos;s folders, or reached through a link; refused</translation>
    </message>
    <message>
        <location line="+161"/>
        <source>Stopped; &apos;vesk-cli undo %1&apos; again finishes it.</source>
        <translation>Stopped; &apos;vesk-cli undo %1&apos; again finishes it.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>What was left stays as it is; once it is dealt with, &apos;vesk-cli undo %1&apos; again takes back the rest.</source>
        <translation>What was left stays as it is; once it is dealt with, &apos;vesk-cli undo %1&apos; again takes back the rest.</translation>
    </message>
    <message>
        <source>%1: does not lie below the target %2</source>
        <translation>%1: does not lie below the target %2</translation>
    </message>
    <message>
        <source>--shard goes with --target: shards are made of the paths below it</source>
        <translation>--shard goes with --target: shards are made of the paths below it</translation>
    </message>
    <message>
        <source>--shard takes K/N, the K-th of N shards (1 &lt;= K &lt;= N &lt;= %1), not &apos;%2&apos;</source>
        <translation>--shard takes K/N, the K-th of N shards (1 &lt;= K &lt;= N &lt;= %1), not &apos;%2&apos;</translation>
    </message>
    <message>
        <source>--target and --shard go with --judge</source>
        <translation>--target and --shard go with --judge</translation>
    </message>
    <message>
        <source>--target needs a folder</source>
        <translation>--target needs a folder</translation>
    </message>
    <message>
        <source>judging without the tally store %1: %2</source>
        <translation>judging without the tally store %1: %2</translation>
    </message>
    <message>
        <source>judge every picture afresh: the store of tallies
($XDG_CACHE_HOME/vesk/tallies.sqlite), where a run
finds the pictures it judged before unchanged, is
neither read nor written (default: the store's
[Extra] Tally Cache, else used)</source>
        <translation>judge every picture afresh: the store of tallies
($XDG_CACHE_HOME/vesk/tallies.sqlite), where a run
finds the pictures it judged before unchanged, is
neither read nor written (default: the store's
[Extra] Tally Cache, else used)</translation>
    </message>
    <message>
        <source>running without the tally store %1: %2</source>
        <translation>running without the tally store %1: %2</translation>
    </message>
    <message>
        <source>the tally store %1 was given up on: %2</source>
        <translation>the tally store %1 was given up on: %2</translation>
    </message>
    <message>
        <source>the tally store %1 failed: %2</source>
        <translation>the tally store %1 failed: %2</translation>
    </message>
    <message>
        <source>the tally store %1 was damaged (%2); it was set aside as %3 and a new one made</source>
        <translation>the tally store %1 was damaged (%2); it was set aside as %3 and a new one made</translation>
    </message>
    <message>
        <source>with --judge: the files named lie below DIR; each
line names its picture below DIR and adds the file&apos;s
identity and tallies, for vesk-cli cache import; a
picture the store of tallies holds unchanged is not
decoded again, and a file whose extension --formats
does not name is passed over</source>
        <translation>with --judge: the files named lie below DIR; each
line names its picture below DIR and adds the file&apos;s
identity and tallies, for vesk-cli cache import; a
picture the store of tallies holds unchanged is not
decoded again, and a file whose extension --formats
does not name is passed over</translation>
    </message>
    <message>
        <source>with --target: judge only the K-th of N shards, the
files whose path below DIR hashes to it</source>
        <translation>with --target: judge only the K-th of N shards, the
files whose path below DIR hashes to it</translation>
    </message>
</context>
<context>
    <name>vesk-tune</name>
    <message>
        <location filename="../cli/options.cc" line="-106"/>
        <source>too many operands: give one FOLDER</source>
        <translation>too many operands: give one FOLDER</translation>
    </message>
    <message>
        <location line="+106"/>
        <source>Usage: vesk-tune [OPTION]... [FOLDER]
Judge every picture of the tree at FOLDER once, watch the verdicts as
the levels move, find the levels that fit the pictures you mark, and
save them for vesk. Nothing is copied, moved or deleted.
</source>
        <translation>Usage: vesk-tune [OPTION]... [FOLDER]
Judge every picture of the tree at FOLDER once, watch the verdicts as
the levels move, find the levels that fit the pictures you mark, and
save them for vesk. Nothing is copied, moved or deleted.
</translation>
    </message>
    <message>
        <location line="+106"/>
        <source>Without FOLDER the window asks for one. Qt&apos;s own options, such as
-platform NAME and -style NAME, are taken as well. See vesk-tune(1).
</source>
        <translation>Without FOLDER the window asks for one. Qt&apos;s own options, such as
-platform NAME and -style NAME, are taken as well. See vesk-tune(1).
</translation>
    </message>
</context>
<context>
    <name>vesk::HelpWindow</name>
    <message>
        <location filename="../app/help_window.cc" line="+21"/>
        <source>Vesk ヘルプ</source>
        <translation>Vesk Help</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>戻る</source>
        <translation>Back</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>進む</source>
        <translation>Forward</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>目次</source>
        <translation>Contents</translation>
    </message>
</context>
<context>
    <name>vesk::MainWindow</name>
    <message>
        <location filename="../app/main_window.cc" line="+243"/>
        <source>次の設定は読み込めなかったため、初期値に戻しました。</source>
        <translation>These settings could not be read and were reset to their defaults:</translation>
    </message>
    <message>
        <location line="+136"/>
        <location line="+161"/>
        <location line="+92"/>
        <source>処理を開始できませんでした。</source>
        <translation>The run could not be started.</translation>
    </message>
    <message>
        <location line="-252"/>
        <location line="+161"/>
        <location line="+92"/>
        <source>スレッドを作成できません。</source>
        <translation>No thread can be made for it.</translation>
    </message>
    <message>
        <location line="-209"/>
        <source>画像ファイルの判定中です</source>
        <translation>Checking picture files</translation>
    </message>
    <message>
        <location line="+63"/>
        <source>同じ名前の別のファイルがあります</source>
        <translation>another file has its name now</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>コピーが処理の後で変更されています</source>
        <translation>the copy was changed after the run</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>コピーがありません</source>
        <translation>the copy is gone</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>元に戻せなかったファイルのコピーなので残しました</source>
        <translation>kept: it holds a file that could not be put back</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>元のファイルがないので残しました</source>
        <translation>kept: its original is not in its place</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>フォルダがありません</source>
        <translation>its folder is gone</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>コピーの記録がありません</source>
        <translation>the journal does not say which copy holds it</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>処理で作成したフォルダに他のファイルがあります</source>
        <translation>the folder the run made holds other files</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>元のファイルの名前に別のファイルがあるので残しました</source>
        <translation>kept: its source name holds another file now</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>処理のフォルダの外にあるので触れませんでした</source>
        <translation>outside the run&apos;s folders; not touched</translation>
    </message>
    <message>
        <location line="+62"/>
        <source>取り消せる処理はありません。</source>
        <translation>There is no run to take back.</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>直前の処理を取り消して、ファイルを元に戻しますか？</source>
        <translation>Take back the last run and put its files back?</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>開始: %1</source>
        <translation>Started: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>対象フォルダ: %1</source>
        <translation>Target folder: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>移動先フォルダ: %1</source>
        <translation>Destination folder: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>コピー %1 件（うち上書き %2 件）、削除 %3 件</source>
        <translation>%1 copied (%2 of them over identical files), %3 deleted</translation>
    </message>
    <message>
        <location line="-18"/>
        <source>直前の処理はまだ実行中です。終了してから取り消してください。</source>
        <translation>The last run is still going. Take it back once it has ended.</translation>
    </message>
    <message>
        <location line="+77"/>
        <source>処理を取り消せませんでした。</source>
        <translation>The run could not be taken back.</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>処理の取り消しを中止しました。</source>
        <translation>Taking back the run was aborted.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>処理の取り消しが終了しました。</source>
        <translation>The run has been taken back.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>元に戻したファイル</source>
        <translation>Files put back</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>削除したコピー</source>
        <translation>Copies removed</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>残したファイル</source>
        <translation>Files left</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>次のファイルはそのまま残しました。</source>
        <translation>These were left as they are:</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>ほか %1 件</source>
        <translation>and %1 more</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>もう一度 Ctrl+Z を押すと、残りを取り消します。</source>
        <translation>Press Ctrl+Z again to take back the rest.</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>エラーが発生したため、プログラムを終了します。</source>
        <translation>An error occurred; the program ends.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>ﾌｫﾙﾀﾞを選択してください</source>
        <translation>Select a folder</translation>
    </message>
    <message>
        <location line="+51"/>
        <source>VESKHELP.chm</source>
        <extracomment>The name of the help file written in this language, lying beside the program; without it the Japanese VESKHELP.chm is opened.</extracomment>
        <translation>VESKHELP_en.chm</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>ヘルプファイルが見つかりません</source>
        <translation>The help file was not found</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>ja</source>
        <extracomment>The language of the help pages that the help window shows where the desktop has no viewer for the help file: &quot;ja&quot; or &quot;en&quot;.</extracomment>
        <translation>en</translation>
    </message>
    <message>
        <location line="+58"/>
        <source>Now. Dir counting...</source>
        <extracomment>The caption while the target&apos;s folder tree is listed.</extracomment>
        <translation>Now. Dir counting...</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Now. Pictures checking...</source>
        <extracomment>The caption from the counting of the files to the run&apos;s end.</extracomment>
        <translation>Now. Pictures checking...</translation>
    </message>
    <message>
        <location line="+89"/>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <location line="-234"/>
        <source>判定の記録 %1 を使えません（%2）。すべての絵を読んで判定します</source>
        <translation>The tally store %1 cannot be used (%2): every picture is read and judged</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>判定の記録 %1 が壊れていたため %2 に移し、新しく作りました</source>
        <translation>The tally store %1 was damaged: it was moved to %2 and a new one made</translation>
    </message>
</context>
<context>
    <name>vesk::OverwriteDialog</name>
    <message>
        <location filename="../app/overwrite_dialog.cc" line="+86"/>
        <source>%1・%2</source>
        <translation>%1, %2</translation>
    </message>
</context>
<context>
    <name>vesk::tune::GridDelegate</name>
    <message>
        <location filename="../tune/grid_delegate.cc" line="+149"/>
        <source>肌</source>
        <translation>S</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>非</source>
        <translation>N</translation>
    </message>
</context>
<context>
    <name>vesk::tune::PictureModel</name>
    <message>
        <location filename="../tune/picture_model.cc" line="+104"/>
        <source>未判定</source>
        <translation>Pending</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>肌色</source>
        <translation>Skin</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>非肌色</source>
        <translation>Non-skin</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>サムネイル</source>
        <translation>Thumbnail</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>バナー</source>
        <translation>Banner</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>判定なし</source>
        <translation>Unchecked</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>vesk::tune::PictureView</name>
    <message>
        <location filename="../tune/picture_view.cc" line="+51"/>
        <source>読み込み中…</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <location line="+100"/>
        <source>読み込めません: </source>
        <translation>Cannot be read: </translation>
    </message>
</context>
<context>
    <name>vesk::tune::TuneWindow</name>
    <message>
        <location filename="../tune/tune_window.cc" line="+47"/>
        <source>Vesk 判定調整</source>
        <translation>Vesk Tuning</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ﾌｫﾙﾀﾞを選択してください</source>
        <translation>Select a folder</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>%1時間%2分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1分%2秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>許容レベル</source>
        <translation>Tolerance</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>判定レベル</source>
        <translation>Threshold</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>精度</source>
        <translation>Spacing</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+234"/>
        <source>サムネイル判定</source>
        <translation>Thumb check</translation>
    </message>
    <message>
        <location line="-232"/>
        <location line="+229"/>
        <source>バナー判定</source>
        <translation>Banner check</translation>
    </message>
    <message>
        <location line="-221"/>
        <source>ファイル総数</source>
        <translation>Total files</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>エラー数</source>
        <translation>Errors</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>肌色ファイル</source>
        <translation>Skin files</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>非肌色ファイル</source>
        <translation>Non-skin files</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+110"/>
        <source>サムネイル</source>
        <translation>Thumbnails</translation>
    </message>
    <message>
        <location line="-109"/>
        <location line="+109"/>
        <source>バナー</source>
        <translation>Banners</translation>
    </message>
    <message>
        <location line="-108"/>
        <location line="+109"/>
        <source>未判定</source>
        <translation>Pending</translation>
    </message>
    <message>
        <location line="-51"/>
        <source>フォルダを開く…</source>
        <translation>Open folder…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>読み直す</source>
        <translation>Reload</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>フォルダを一覧し直し、すべての絵を判定し直します</source>
        <translation>Lists the folder again and judges every picture again</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location line="+27"/>
        <source>名前順</source>
        <translation>By name</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>肌色率の高い順</source>
        <translation>Highest skin share first</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>判定の際どい順</source>
        <translation>Closest calls first</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>すべて</source>
        <translation>All</translation>
    </message>
    <message>
        <location line="+0"/>
        <location line="+660"/>
        <source>肌色</source>
        <translation>Skin</translation>
    </message>
    <message>
        <location line="-660"/>
        <source>非肌色</source>
        <translation>Non-skin</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>エラー</source>
        <translation>Errors</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>印あり</source>
        <translation>Marked</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>印と違う判定</source>
        <translation>Verdict differs from mark</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>並べ替え</source>
        <translation>Sort</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>表示</source>
        <translation>Show</translation>
    </message>
    <message>
        <location line="+94"/>
        <source>判定の設定</source>
        <translation>Judgement settings</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>肌色チェック</source>
        <translation>Skin check</translation>
    </message>
    <message>
        <location line="+33"/>
        <source>初期値</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>判定結果</source>
        <translation>Verdicts</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>印とレベル</source>
        <translation>Marks and levels</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>最適なレベルを探す</source>
        <translation>Find the best levels</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>印と違う判定が最も少なくなる許容レベルと判定レベルを探して設定します</source>
        <translation>Finds and sets the tolerance and threshold at which the fewest verdicts differ from the marks</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>設定を保存</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>判定の設定を Vesk の設定として保存します（次に Vesk を起動したときに使われます）</source>
        <translation>Saves the judgement settings as Vesk&apos;s settings (used the next time Vesk starts)</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>一覧の書き出し</source>
        <translation>Export the list</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>選択の説明を書き出す</source>
        <translation>Explain the selection</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>選択した画像ごとに、調べた点を肌色とそうでない点に塗り分けた PNG を書き出します</source>
        <translation>Writes, for each selected picture, a PNG of the points it sampled, skin ones and the others told apart</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>印を判定より優先する</source>
        <translation>Marks before verdicts</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>標本点を表示（肌色と判定された点を色付け）</source>
        <translation>Show the samples (those judged skin in colour)</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>肌色 (S)</source>
        <translation>Skin (S)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>肌色でない (N)</source>
        <translation>Not skin (N)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>印を消す (Del)</source>
        <translation>Clear mark (Del)</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>Vesk の設定の一部が読み込めなかったため、初期値を使っています。</source>
        <translation>Some of Vesk&apos;s settings could not be read; their defaults are used.</translation>
    </message>
    <message>
        <location line="+172"/>
        <source>フォルダを開けません。
</source>
        <translation>The folder cannot be opened.
</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>中止しました: %1 枚 (%2)</source>
        <translation>Stopped: %1 judged (%2)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>完了: %1 枚 (%2)</source>
        <translation>Done: %1 judged (%2)</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>フォルダを一覧中…</source>
        <translation>Listing the folder…</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1 / %2 枚</source>
        <translation>Pictures: %1 / %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>  残り %1</source>
        <translation>  %1 left</translation>
    </message>
    <message>
        <location line="+52"/>
        <source>印はまだありません。
絵を選んで S (肌色) か N (肌色でない) を押してください。</source>
        <translation>No marks yet.
Select a picture and press S (skin) or N (not skin).</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>印 %1 枚のうち、今のレベルで判定が違うもの %2 枚</source>
        <translation>Marked: %1; judged otherwise at these levels: %2</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>%1 × %2 ピクセル</source>
        <translation>%1 × %2 pixels</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>・%1 KB</source>
        <translation>, %1 KB</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>判定: &lt;span style=&apos;color:%1&apos;&gt;&lt;b&gt;%2&lt;/b&gt;&lt;/span&gt;</source>
        <translation>Verdict: &lt;span style=&apos;color:%1&apos;&gt;&lt;b&gt;%2&lt;/b&gt;&lt;/span&gt;</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>（肌色率 %1% ／ 判定レベル %2%）</source>
        <translation> (skin share %1% / threshold %2%)</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>&lt;br&gt;標本 %1 点のうち肌色 %2 点（許容レベル %3、精度 %4）</source>
        <translation>&lt;br&gt;Skin samples: %2 of %1 (tolerance %3, spacing %4)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>&lt;br&gt;標本点は %1 点に 1 点を表示しています</source>
        <translation>&lt;br&gt;One sample in %1 is shown</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>&lt;br&gt;印: </source>
        <translation>&lt;br&gt;Mark: </translation>
    </message>
    <message>
        <location line="+0"/>
        <source>肌色でない</source>
        <translation>Not skin</translation>
    </message>
    <message>
        <location line="+3"/>
        <source> &lt;span style=&apos;color:#dc141e&apos;&gt;&lt;b&gt;（判定と違います）&lt;/b&gt;&lt;/span&gt;</source>
        <translation> &lt;span style=&apos;color:#dc141e&apos;&gt;&lt;b&gt;(differs from the verdict)&lt;/b&gt;&lt;/span&gt;</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>印を保存できませんでした: </source>
        <translation>The marks could not be saved: </translation>
    </message>
    <message>
        <location line="+16"/>
        <source>印のついた絵がありません。絵を選んで S か N で印をつけてください。</source>
        <translation>No picture is marked. Select a picture and mark it with S or N.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>許容レベル %1、判定レベル %2 にしました。判定が印と違う絵: %3 枚 → %4 枚（印 %5 枚）</source>
        <translation>Tolerance %1 and threshold %2 set. Pictures whose verdict differs from their mark: %3 → %4 (marked: %5)</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>判定の設定を保存しました。次に Vesk を起動すると、この設定で仕分けます。</source>
        <translation>The judgement settings are saved. Vesk sorts with them the next time it starts.</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>判定の一覧を書き出す</source>
        <translation>Export the verdicts</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>表示中の %1 枚を書き出しました: %2</source>
        <translation>Exported the pictures shown (%1): %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+43"/>
        <source>書き出せませんでした。
</source>
        <translation>The list could not be written.
</translation>
    </message>
    <message>
        <location line="-11"/>
        <source>説明を書き出す画像を選んでください</source>
        <translation>Select the pictures to export why for</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>説明の書き出し先</source>
        <translation>Where to export why</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>選択した %1 枚の説明を書き出しました: %2</source>
        <translation>Exported why for the %1 selected pictures: %2</translation>
    </message>
    <message>
        <location line="-84"/>
        <source>&#x3000;印が一種類だけです。肌色と肌色でないの両方に印をつけると、偏りのない探索になります。</source>
        <translation> All the marks are of one kind: marks of both kinds, skin and not skin, give a fair search.</translation>
    </message>
    <message>
        <location filename="../tune/tune_window.cc" line="+1"/>
        <source>判定の記録 %1 が壊れていたため %2 に移し、新しく作りました</source>
        <translation>The tally store %1 was damaged: it was moved to %2 and a new one made</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>判定の記録 %1 を使えません（%2）。すべての絵を読んで判定します</source>
        <translation>The tally store %1 cannot be used (%2): every picture is read and judged</translation>
    </message>
</context>
</TS>
