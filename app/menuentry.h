// A menu item bound to an action.
//
// The entry shows the action's caption, picture, shortcut, enabled and checked state and runs the
// action when chosen, but has a visibility of its own: one menu may hide an entry that another
// menu or the toolbar still offers. Hiding or showing the action itself reaches every entry.
// The action, added to the main window, owns the shortcut; the entry only displays it.
#pragma once

#include <QAction>

class MenuEntry : public QAction {
 public:
  MenuEntry(QAction* action, QObject* parent);

  QAction* action() const { return action_; }

 private:
  void follow();

  QAction* action_;
  bool actionVisible_;
};

// An integer kept with a menu entry or action, as a toolkit's Tag property.
int tag(const QAction* action);
void setTag(QAction* action, int value);
