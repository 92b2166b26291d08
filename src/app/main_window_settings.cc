// The main window's settings as its controls hold them: read, set, the
// defaults button, and the rules of which controls a check box enables.
#include <QScrollBar>
#include <initializer_list>

#include "app/main_window.h"
#include "app/main_window_texts.h"
#include "run/run_settings.h"
#include "ui_form1.h"
#include "widgets/check_box.h"
#include "widgets/tenths_text.h"

namespace vesk {

using main_window::FromUtf8;

RunSettings MainWindow::CurrentSettings() const {
  RunSettings s;
  s.skin_check = ui_->Check1->Value();
  s.delete_source = ui_->Check2->Value();
  s.banner_check = ui_->Check3->Value();
  s.thumbnail_check = ui_->Check4->Value();
  s.confirm_overwrite = ui_->Check5->Value();
  s.permit_level = ui_->HScroll1->value();
  s.determine_level = ui_->HScroll2->value();
  s.accuracy_level = ui_->HScroll3->value();
  s.thumbnail_level = ui_->HScroll4->value();
  s.banner_level = ui_->HScroll5->value();
  s.move_non_skin = ui_->Option1->isChecked();
  s.destination_folder = ui_->Text1->text().toStdString();
  s.target_folder = ui_->Text2->text().toStdString();
  return s;
}

void MainWindow::ApplySettings(const RunSettings& s) {
  // Row order; each change runs the control's own behaviour.
  ui_->Check1->SetValue(s.skin_check);
  ui_->Check2->SetValue(s.delete_source);
  ui_->Check3->SetValue(s.banner_check);
  ui_->Check4->SetValue(s.thumbnail_check);
  ui_->Check5->SetValue(s.confirm_overwrite);
  ui_->HScroll1->setValue(s.permit_level);
  ui_->HScroll2->setValue(s.determine_level);
  ui_->HScroll3->setValue(s.accuracy_level);
  ui_->HScroll4->setValue(s.thumbnail_level);
  ui_->HScroll5->setValue(s.banner_level);
  // A selected radio button of a group cannot be switched off by itself;
  // selecting the other one is what clears it.
  (s.move_non_skin ? ui_->Option1 : ui_->Option2)->setChecked(true);
  ui_->Text1->setText(FromUtf8(s.destination_folder));
  ui_->Text2->setText(FromUtf8(s.target_folder));
  RefreshValueLabels();
}

void MainWindow::EnablingRuleCheck1() {
  const bool on = ui_->Check1->Value() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui_->HScroll1, ui_->HScroll2, ui_->HScroll3, ui_->Label2,
           ui_->Label5, ui_->Label6}) {
    w->setEnabled(on);
  }
}

void MainWindow::EnablingRuleCheck3() {
  const bool on = ui_->Check3->Value() != 0;
  ui_->HScroll5->setEnabled(on);
  ui_->Label12->setEnabled(on);
}

void MainWindow::EnablingRuleCheck4() {
  const bool on = ui_->Check4->Value() != 0;
  ui_->HScroll4->setEnabled(on);
  ui_->Label8->setEnabled(on);
}

void MainWindow::RefreshValueLabels() {
  ui_->Label2->setText(TenthsText(ui_->HScroll1->value()));
  ui_->Label6->setText(QString::number(ui_->HScroll2->value()));
  ui_->Label5->setText(QString::number(ui_->HScroll3->value()));
  ui_->Label8->setText(QString::number(ui_->HScroll4->value()));
  ui_->Label12->setText(TenthsText(ui_->HScroll5->value()));
  // A screen reader gives a scroll bar's position; the value it stands for
  // is what its label shows.
  ui_->HScroll1->setAccessibleDescription(ui_->Label2->text());
  ui_->HScroll2->setAccessibleDescription(ui_->Label6->text());
  ui_->HScroll3->setAccessibleDescription(ui_->Label5->text());
  ui_->HScroll4->setAccessibleDescription(ui_->Label8->text());
  ui_->HScroll5->setAccessibleDescription(ui_->Label12->text());
}

void MainWindow::Command6_Click() {
  // The configuration frame's rows back to the table's defaults.
  for (const SettingRow& row : kSettingRows) {
    if (!row.configuration) continue;
    const QString name = QString::fromLatin1(row.control);
    if (auto* box = ui_->Frame3->findChild<CheckBox*>(name)) {
      box->SetValue(row.fallback);
    } else if (auto* bar = ui_->Frame3->findChild<QScrollBar*>(name)) {
      bar->setValue(row.fallback);
    }
  }
}

}  // namespace vesk
