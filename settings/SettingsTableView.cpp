/*
 * Shows one settings table: a SettingsTableModel owned by the view, with a persistent editor from
 * SettingsCellDelegate opened in every cell that hasCellWidget accepts. reloadData is how new rows
 * arrive: it replaces the model's rows and opens every editor again, so cell widgets should be
 * looked up again after each reload. The lookup methods find those widgets by row. The focus
 * helpers search their descendants for controls that take Tab focus. The controller uses them to
 * keep the focus on a setting across reloads and to chain the Tab order onto the controls below
 * the table.
 */
#include "settings/SettingsTableView.h"

#include <QHeaderView>

#include "settings/ButtonCell.h"
#include "settings/PopUpButtonCell.h"
#include "settings/SettingsCellDelegate.h"
#include "settings/SettingsRowView.h"

namespace hvb {

// The controller's delegate objects are handed to the cell delegate. The table itself neither
// selects nor takes focus, and no edit trigger opens editors, so keys and clicks reach only the
// persistent cell controls.
SettingsTableView::SettingsTableView(TableViewComboBoxDelegate* comboBoxDelegate,
                                     TableViewButtonDelegate* buttonDelegate, QWidget* parent)
    : QTableView(parent), model_(new SettingsTableModel(this)) {
    setModel(model_);
    setItemDelegate(new SettingsCellDelegate(comboBoxDelegate, buttonDelegate, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // Tab goes from one cell's control to the next, not from cell to cell of the table.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Rows keep kRowHeight. The title column keeps kTitleColumnWidth and the last column stretches
    // over the rest of the width.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setStretchLastSection(true);
    setColumnWidth(SettingsTableModel::titleColumn, kTitleColumnWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void SettingsTableView::reloadData(const std::vector<Settings>& rows, const std::vector<SettingsCell>& cells,
                                   double popUpWidth, double buttonWidth) {
    // Spans from the previous rows are cleared first, because a separator may now sit on a
    // different row.
    clearSpans();
    // The widths go into the model before setRows, so the editors opened below read the new values
    // in createEditor.
    model_->popUpWidth = popUpWidth;
    model_->buttonWidth = buttonWidth;
    model_->setRows(rows, cells);
    setColumnWidth(SettingsTableModel::titleColumn, kTitleColumnWidth);
    for (int row = 0; row < model_->rowCount(); ++row) {
        for (int column : {int(SettingsTableModel::titleColumn), int(SettingsTableModel::controlColumn)}) {
            const QModelIndex index = model_->index(row, column);
            if (!SettingsCellDelegate::hasCellWidget(index)) continue;
            // A separator's title cell spans both columns from column 0. Its control cell is
            // skipped, because hasCellWidget refuses it.
            if (column == SettingsTableModel::titleColumn) setSpan(row, 0, 1, 2);
            // This calls the delegate's createEditor for the index; the widget stays until the
            // model changes.
            openPersistentEditor(index);
        }
    }
}

PopUpButtonCell* SettingsTableView::popUpCell(int row) const {
    return qobject_cast<PopUpButtonCell*>(indexWidget(model_->index(row, SettingsTableModel::controlColumn)));
}

ButtonCell* SettingsTableView::buttonCell(int row) const {
    return qobject_cast<ButtonCell*>(indexWidget(model_->index(row, SettingsTableModel::controlColumn)));
}

SettingsRowView* SettingsTableView::rowView(int row) const {
    return qobject_cast<SettingsRowView*>(indexWidget(model_->index(row, SettingsTableModel::titleColumn)));
}

// Searches from the last row back, and in each row the control cell before the title cell. Within
// a cell it walks the descendant list from its end, with the cell itself checked last. Returns the
// first widget whose policy includes Tab focus, enabled or not.
QWidget* SettingsTableView::lastControl() const {
    for (int row = model_->rowCount() - 1; row >= 0; --row) {
        for (int column : {int(SettingsTableModel::controlColumn), int(SettingsTableModel::titleColumn)}) {
            QWidget* cell = indexWidget(model_->index(row, column));
            if (!cell) continue;
            QList<QWidget*> controls = cell->findChildren<QWidget*>();
            controls.prepend(cell);
            for (auto it = controls.crbegin(); it != controls.crend(); ++it)
                if ((*it)->focusPolicy() & Qt::TabFocus) return *it;
        }
    }
    return nullptr;
}

// Only descendants count, never the cell itself, and only enabled ones that take Tab focus. The
// first such widget in findChildren's list is returned.
QWidget* SettingsTableView::controlAt(int row) const {
    QWidget* cell = indexWidget(model_->index(row, SettingsTableModel::controlColumn));
    if (!cell) return nullptr;
    for (QWidget* control : cell->findChildren<QWidget*>())
        if ((control->focusPolicy() & Qt::TabFocus) && control->isEnabled()) return control;
    return nullptr;
}

// Only control cells are matched, so a widget inside a separator's view gives -1.
int SettingsTableView::rowOfControl(const QWidget* widget) const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        QWidget* cell = indexWidget(model_->index(row, SettingsTableModel::controlColumn));
        if (cell && (cell == widget || cell->isAncestorOf(widget))) return row;
    }
    return -1;
}

// An empty key matches nothing. Only a control that controlAt picks (enabled, takes Tab focus) and
// whose object name equals the key is found.
QWidget* SettingsTableView::controlOf(const QString& key) const {
    if (key.isEmpty()) return nullptr;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (QWidget* control = controlAt(row); control && control->objectName() == key) return control;
    return nullptr;
}

// At each distance d the candidates are row + d and then row - d - 1, skipping rows outside the
// table. For row 3 of 6 rows the order is 3, 2, 4, 1, 5, 0.
QWidget* SettingsTableView::controlNear(int row) const {
    const int rows = model_->rowCount();
    for (int distance = 0; distance < rows; ++distance) {
        for (int candidate : {row + distance, row - distance - 1}) {
            if (candidate < 0 || candidate >= rows) continue;
            if (QWidget* control = controlAt(candidate)) return control;
        }
    }
    return nullptr;
}

QString SettingsTableView::titleAt(int row) const {
    return model_->data(model_->index(row, SettingsTableModel::titleColumn), Qt::DisplayRole).toString();
}

}  // namespace hvb
