/*
 * Makes the widgets shown in the settings table's cells. A separator row gets a separator view in
 * its title cell. Other rows get a push-button cell or a pop-up cell in the control column, unless
 * their control is none. hasCellWidget is the one test for which cells get a widget: the table
 * view uses it to open persistent editors, and createEditor checks it again. Each cell is filled
 * from its model row once, when made, and is given the delegate objects passed in at construction.
 */
#include "settings/SettingsCellDelegate.h"

#include <QPushButton>

#include "settings/ButtonCell.h"
#include "settings/PopUpButtonCell.h"
#include "settings/SettingsRowView.h"
#include "settings/SettingsTableModel.h"

namespace hvb {

namespace {

// Null when the index belongs to another model or the model has no row there; every method below
// treats that as no widget.
const SettingsTableModel::Row* rowOf(const QModelIndex& index) {
    auto* model = qobject_cast<const SettingsTableModel*>(index.model());
    return model ? model->rowAt(index.row()) : nullptr;
}

}  // namespace

SettingsCellDelegate::SettingsCellDelegate(TableViewComboBoxDelegate* comboBoxDelegate,
                                           TableViewButtonDelegate* buttonDelegate, QObject* parent)
    : QStyledItemDelegate(parent), comboBoxDelegate_(comboBoxDelegate), buttonDelegate_(buttonDelegate) {}

// Static so the table view can call it before any editor exists. In the title column only a
// separator row gets a widget, and a separator's control cell never gets one.
bool SettingsCellDelegate::hasCellWidget(const QModelIndex& index) {
    const auto* row = rowOf(index);
    if (!row) return false;
    if (index.column() == SettingsTableModel::titleColumn) return row->settings.isSeparator();
    return index.column() == SettingsTableModel::controlColumn && !row->settings.isSeparator() &&
           row->cell.control != SettingsCell::Control::none;
}

QWidget* SettingsCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    const auto* row = rowOf(index);
    if (!row || !hasCellWidget(index)) return nullptr;
    // Not checked for null: rowOf has already succeeded, so the index's model is a
    // SettingsTableModel.
    auto* model = qobject_cast<const SettingsTableModel*>(index.model());
    if (index.column() == SettingsTableModel::titleColumn) {
        auto* view = new SettingsRowView(parent);
        view->isSeparator = true;
        return view;
    }
    if (row->cell.control == SettingsCell::Control::button) {
        auto* cell = new ButtonCell(parent);
        cell->buttonEnabled = row->cell.enabled;
        // The button's title is the first entry of the setting's combo box values.
        cell->btnTitle = row->settings.comboxBoxValue.value(0);
        cell->setButtonWidth(model->buttonWidth);
        cell->delegate = buttonDelegate_;
        cell->apply();
        // Named after its setting, as the pop-ups are, so the focus can find it again after a rebuild.
        cell->btnSyncTime->setObjectName(row->settings.identifier);
        return cell;
    }
    auto* cell = new PopUpButtonCell(parent);
    cell->setPopUpButtonWidth(model->popUpWidth);
    cell->popUpButtonEnable = row->cell.enabled;
    cell->popUpButtonIdentifier = row->settings.identifier;
    // shownIndex is narrowed to int to become the pop-up's selected item.
    cell->selectedIndex = static_cast<int>(row->cell.shownIndex);
    cell->items = row->settings.comboxBoxValue;
    cell->loadItems();
    cell->delegate = comboBoxDelegate_;
    return cell;
}

// The cells are filled once, when made; a reload makes new ones.
void SettingsCellDelegate::setEditorData(QWidget*, const QModelIndex&) const {}
void SettingsCellDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

// The editor covers the whole cell rectangle, which for a separator row includes its span over
// both columns.
void SettingsCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

}  // namespace hvb
