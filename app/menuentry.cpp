#include "menuentry.h"

MenuEntry::MenuEntry(QAction* action, QObject* parent)
    : QAction(parent), action_(action), actionVisible_(action->isVisible()) {
  setShortcutContext(Qt::WidgetShortcut);
  setVisible(actionVisible_);
  follow();
  connect(action_, &QAction::changed, this, [this] { follow(); });
  connect(this, &QAction::triggered, this, [this] {
    action_->trigger();
    // The menu toggled this entry on its own; the action's state is the one that counts, also
    // when an exclusive group kept it checked.
    follow();
  });
}

void MenuEntry::follow() {
  setText(action_->text());
  setIcon(action_->icon());
  setShortcut(action_->shortcut());
  setEnabled(action_->isEnabled());
  setCheckable(action_->isCheckable());
  setChecked(action_->isChecked());
  if (action_->isVisible() != actionVisible_) {
    actionVisible_ = action_->isVisible();
    setVisible(actionVisible_);
  }
}

int tag(const QAction* action) {
  return action->data().toInt();
}

void setTag(QAction* action, int value) {
  action->setData(value);
}
