<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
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
        <location line="+7"/>
        <source>同一ファイルと思われます。処理を決定してください。</source>
        <translation>The files seem identical. Choose what to do.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>上書き</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>リネーム</source>
        <translation>Rename</translation>
    </message>
</context>
<context>
    <name>RunTexts</name>
    <message>
        <location filename="../run/run_texts.cc" line="+57"/>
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
        <location line="+7"/>
        <source>移動先フォルダが見つかりません。</source>
        <translation>The destination folder was not found.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>フォルダを作成しますか？</source>
        <translation>Create the folder?</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1にて未対応のエラーが発生しました。</source>
        <translation>An unexpected error occurred at %1.</translation>
    </message>
    <message>
        <location line="+3"/>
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
    <name>vesk-cli</name>
    <message>
        <location filename="../cli/main.cc" line="+65"/>
        <location filename="../cli/undo_command.cc" line="+37"/>
        <source>Try &apos;vesk-cli --help&apos;.</source>
        <translation>Try &apos;vesk-cli --help&apos;.</translation>
    </message>
    <message>
        <location line="+92"/>
        <source>the stored settings name no target or destination</source>
        <translation>the stored settings name no target or destination</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>--trash goes with --delete-source</source>
        <translation>--trash goes with --delete-source</translation>
    </message>
    <message>
        <location line="+95"/>
        <source>the stored settings cannot be used as they stand: %1</source>
        <translation>the stored settings cannot be used as they stand: %1</translation>
    </message>
    <message>
        <location line="+19"/>
        <location line="+36"/>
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
        <location filename="../cli/cli_host.cc" line="+95"/>
        <source>creating the destination folder %1</source>
        <translation>creating the destination folder %1</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>skipped %1: %2 (error %3)</source>
        <translation>skipped %1: %2 (error %3)</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>%1 is identical to %2; standard input is not a terminal, so it is overwritten</source>
        <translation>%1 is identical to %2; standard input is not a terminal, so it is overwritten</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>%1 is identical to %2. Overwrite it? [Y/n]</source>
        <translation>%1 is identical to %2. Overwrite it? [Y/n]</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>please answer y or n</source>
        <translation>please answer y or n</translation>
    </message>
    <message>
        <location line="+57"/>
        <source>%1 pictures/s  %2 left</source>
        <translation>%1 pictures/s  %2 left</translation>
    </message>
    <message>
        <location filename="../cli/undo_command.cc" line="+18"/>
        <source>runs takes no arguments</source>
        <translation>runs takes no arguments</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>no run journals in %1</source>
        <translation>no run journals in %1</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>(cut short: killed, or still going)</source>
        <translation>(cut short: killed, or still going)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>(stopped)</source>
        <translation>(stopped)</translation>
    </message>
    <message>
        <location line="+19"/>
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
        <location line="+13"/>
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
        <location line="+19"/>
        <source>unknown option &apos;%1&apos;</source>
        <translation>unknown option &apos;%1&apos;</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>undo takes one RUN at most</source>
        <translation>undo takes one RUN at most</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>no run journal %1 in %2 (see &apos;vesk-cli runs&apos;)</source>
        <translation>no run journal %1 in %2 (see &apos;vesk-cli runs&apos;)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>nothing to undo: no run in %1 changed anything that is not undone yet</source>
        <translation>nothing to undo: no run in %1 changed anything that is not undone yet</translation>
    </message>
    <message>
        <location line="+11"/>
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
        <location line="+27"/>
        <source>cannot undo: %1</source>
        <translation>cannot undo: %1</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Would restore %1, remove %2, leave %3.</source>
        <translation>Would restore %1, remove %2, leave %3.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Restored %1, removed %2, left %3.</source>
        <translation>Restored %1, removed %2, left %3.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Stopped; &apos;vesk-cli undo %1&apos; again finishes it.</source>
        <translation>Stopped; &apos;vesk-cli undo %1&apos; again finishes it.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>What was left stays as it is; once it is dealt with, &apos;vesk-cli undo %1&apos; again takes back the rest.</source>
        <translation>What was left stays as it is; once it is dealt with, &apos;vesk-cli undo %1&apos; again takes back the rest.</translation>
    </message>
</context>
<context>
    <name>vesk::MainWindow</name>
    <message>
        <location filename="../app/main_window.cc" line="+236"/>
        <source>次の設定は読み込めなかったため、初期値に戻しました。</source>
        <translation>These settings could not be read and were reset to their defaults:</translation>
    </message>
    <message>
        <location line="+136"/>
        <location line="+169"/>
        <source>処理を開始できませんでした。</source>
        <translation>The run could not be started.</translation>
    </message>
    <message>
        <location line="-168"/>
        <location line="+169"/>
        <source>スレッドを作成できません。</source>
        <translation>No thread can be made for it.</translation>
    </message>
    <message>
        <location line="-128"/>
        <source>画像ファイルの判定中です</source>
        <translation>Checking picture files</translation>
    </message>
    <message>
        <location line="+46"/>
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
        <location line="+19"/>
        <source>取り消せる処理はありません。</source>
        <translation>There is no run to take back.</translation>
    </message>
    <message>
        <location line="+6"/>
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
        <source>コピー %1 件、上書き %2 件、削除 %3 件</source>
        <translation>%1 copied, %2 overwritten, %3 deleted</translation>
    </message>
    <message>
        <location line="+48"/>
        <source>処理を取り消せませんでした。</source>
        <translation>The run could not be taken back.</translation>
    </message>
    <message>
        <location line="+5"/>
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
        <location line="+45"/>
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
        <location line="+8"/>
        <source>ヘルプファイルを開けませんでした</source>
        <translation>The help file could not be opened</translation>
    </message>
    <message>
        <location line="+56"/>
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
        <location line="+88"/>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
</context>
</TS>
