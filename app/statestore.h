// The window's state store: typed values under names, kept in one XML file.
//
// The file is read once when the store is pointed at it; every write through write*() puts the
// whole file back on disk at once, so the file always holds what the program last wrote, and two
// copies of the program simply overwrite each other's file. A missing or unreadable file gives an
// empty store, so every read returns its default.
#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <span>

class StateStore {
 public:
  enum class Type { Boolean, Integer, Text, Color };

  // A value of the window that the store restores at start and saves at close.
  struct Property {
    QString name;
    Type type;
    std::function<QVariant()> get;
    std::function<void(const QVariant&)> set;
  };

  // Points the store at a file and reads it.
  void setFileName(const QString& fileName);
  QString fileName() const { return fileName_; }

  bool readBoolean(const QString& key, bool fallback) const;
  int readInteger(const QString& key, int fallback) const;
  QString readText(const QString& key, const QString& fallback) const;
  QColor readColor(const QString& key, const QColor& fallback) const;

  void writeBoolean(const QString& key, bool value);
  void writeInteger(const QString& key, int value);
  void writeText(const QString& key, const QString& value);
  void writeColor(const QString& key, const QColor& value);

  // Gives each property the stored value of its type; a property that the file does not hold,
  // or holds with another type, keeps its value.
  void restore(std::span<const Property> properties) const;
  // Takes the current value of every property and writes the file once.
  void save(std::span<const Property> properties);

  // Writes the file; false when it could not be written.
  bool flush() const;

  // The typed value under a key, invalid when the key is absent or has another type.
  QVariant value(const QString& key, Type type) const;

 private:
  struct Entry {
    Type type;
    QString text;
  };

  void set(const QString& key, Type type, const QString& text);
  void load();

  QString fileName_;
  std::map<QString, Entry> entries_;
};
