// What the window's parts build their commands from: actions described as data, their pictures,
// menu entries bound to them, and the toolbar's button look. Each part makes its own actions
// with these; the window places them in its menus and toolbar.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <cstddef>
#include <initializer_list>

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;
class QWidget;

// Sizes of the toolbar's pictures and buttons.
inline constexpr QSize kToolIconSize{24, 24};
inline constexpr QSize kToolButtonSize{26, 25};

// Captions and hints are exact, trailing and double spaces included.
struct ActionDef {
  const char* name;
  const char* caption;
  const char* hint;
  const char* shortcut;
  int image = -1;
  bool checkable = false;
  bool hidden = false;  // hidden and disabled from the start
  int tag = 0;
};

// One row of a part's action table: where the action is kept and, for an exclusive choice, the
// group it belongs to.
template <class Ui>
struct ActionRow {
  QAction* Ui::*member;
  ActionDef def;
  QActionGroup* Ui::*group = nullptr;
};

// The action is a child of the window and added to it, so that its shortcut works without the
// menu bar as well.
QAction* createAction(const ActionDef& def, QActionGroup* group, QWidget* window);

template <class Ui, std::size_t N>
void createActions(Ui& ui, const ActionRow<Ui> (&rows)[N], QWidget* window) {
  for (const ActionRow<Ui>& row : rows)
    ui.*row.member = createAction(row.def, row.group ? ui.*row.group : nullptr, window);
}

// The picture an action shows, by its index in the program's image list; -1 for none. Index 9
// is the recording picture.
int imageIndex(const QAction* action);
void setImageIndex(QAction* action, int index);

// An entry to add to a menu: bound to an action, with its own item name (else the prefix and the
// action's name without "Action") and tag; a null action stands for a separator.
struct MenuItem {
  QAction* action;
  const char* name = nullptr;
  int tag = 0;
};
QList<QAction*> addEntries(QMenu* menu, const QString& prefix,
                           std::initializer_list<MenuItem> items);

// A toolbar button for `action`, not yet placed.
QToolButton* createToolButton(const char* name, QAction* action);
