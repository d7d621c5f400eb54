/*
 * Holds named, typed values as text in a `std::map` and keeps them in one XML file. `load()` reads
 * `<Value name type [encoding]>` elements under a single root into the map. It replaces the map
 * only when the whole document parsed. Every `write*()` and `save()` puts the map back through
 * `flush()`, which writes all entries in name order through QSaveFile. Reads convert the stored
 * text back by type and fall back to the caller's default when the key is absent, has another type
 * or does not parse.
 */
#include "statestore.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// A file whose root element has another name loads as an empty store.
constexpr char kRootElement[] = "Tavisk3State";
constexpr char kValueElement[] = "Value";

struct TypeName {
  StateStore::Type type;
  const char* name;
};

// Used both ways: type to attribute name when writing, attribute name to type when loading. Every
// enumerator is listed.
constexpr TypeName kTypeNames[] = {
    {StateStore::Type::Boolean, "boolean"},
    {StateStore::Type::Integer, "integer"},
    {StateStore::Type::Text, "text"},
    {StateStore::Type::Color, "color"},
};

const char* typeName(StateStore::Type type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t.name;
  return "";
}

bool typeFromName(QStringView name, StateStore::Type* type) {
  for (const auto& t : kTypeNames) {
    if (name == QLatin1String(t.name)) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

QString toText(StateStore::Type type, const QVariant& value) {
  switch (type) {
    case StateStore::Type::Boolean:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case StateStore::Type::Integer:
      return QString::number(value.toInt());
    case StateStore::Type::Text:
      return value.toString();
    case StateStore::Type::Color:
      // Written as "#rrggbb"; any alpha is not kept.
      return value.value<QColor>().name(QColor::HexRgb);
  }
  return {};
}

QVariant fromText(StateStore::Type type, const QString& text) {
  switch (type) {
    // Only the exact words "true" and "false" parse; "1", "TRUE" or an empty text give an invalid
    // value, and the reader then returns its fallback.
    case StateStore::Type::Boolean:
      if (text == QLatin1String("true")) return true;
      if (text == QLatin1String("false")) return false;
      return {};
    case StateStore::Type::Integer: {
      bool ok = false;
      const int v = text.toInt(&ok);
      return ok ? QVariant(v) : QVariant();
    }
    case StateStore::Type::Text:
      return text;
    case StateStore::Type::Color: {
      const QColor c = QColor::fromString(text);
      return c.isValid() ? QVariant(c) : QVariant();
    }
  }
  return {};
}

// XML cannot carry most control characters, and turns a carriage return into a line feed; such
// text goes into the file as base64 of its UTF-8 form.
bool needsEncoding(const QString& text) {
  // A carriage return is below 0x20 and so goes as base64, while tab and line feed are written as
  // they are.
  for (QChar c : text)
    if (c.unicode() < 0x20 && c != u'\t' && c != u'\n') return true;
  return false;
}

}  // namespace

void StateStore::setFileName(const QString& fileName) {
  fileName_ = fileName;
  load();
}

void StateStore::load() {
  // Cleared first, so a missing file, a wrong root or a parse error each leave the store empty.
  entries_.clear();
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly)) return;

  std::map<QString, Entry> entries;
  QXmlStreamReader xml(&file);
  if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRootElement)) return;
  while (xml.readNextStartElement()) {
    // Unknown elements are skipped with their whole content, so parsing continues after them.
    if (xml.name() != QLatin1String(kValueElement)) {
      xml.skipCurrentElement();
      continue;
    }
    const QString name = xml.attributes().value("name").toString();
    Type type = Type::Text;
    const bool known = typeFromName(xml.attributes().value("type"), &type);
    const bool base64 = xml.attributes().value("encoding") == QLatin1String("base64");
    QString text = xml.readElementText();
    if (base64) text = QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
    // An entry with an empty name or an unknown type is dropped; when a name occurs twice, the
    // later one wins.
    if (known && !name.isEmpty()) entries[name] = Entry{type, text};
  }
  // A file cut short or damaged anywhere is not trusted in part.
  if (xml.hasError()) return;
  entries_ = std::move(entries);
}

bool StateStore::flush() const {
  if (fileName_.isEmpty()) return false;
  QSaveFile file(fileName_);
  // QSaveFile writes to a temporary file and only `commit()` replaces the old one.
  if (!file.open(QIODevice::WriteOnly)) return false;

  QXmlStreamWriter xml(&file);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(kRootElement);
  for (const auto& [name, entry] : entries_) {
    xml.writeStartElement(kValueElement);
    xml.writeAttribute("name", name);
    xml.writeAttribute("type", typeName(entry.type));
    if (needsEncoding(entry.text)) {
      xml.writeAttribute("encoding", "base64");
      xml.writeCharacters(QString::fromLatin1(entry.text.toUtf8().toBase64()));
    } else {
      xml.writeCharacters(entry.text);
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  if (xml.hasError()) {
    // Drops the temporary file, so the old file stays on disk.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

QVariant StateStore::value(const QString& key, Type type) const {
  const auto it = entries_.find(key);
  // A type mismatch gives an invalid value even when the text would parse as the asked type.
  if (it == entries_.end() || it->second.type != type) return {};
  return fromText(type, it->second.text);
}

bool StateStore::readBoolean(const QString& key, bool fallback) const {
  const QVariant v = value(key, Type::Boolean);
  return v.isValid() ? v.toBool() : fallback;
}

int StateStore::readInteger(const QString& key, int fallback) const {
  const QVariant v = value(key, Type::Integer);
  return v.isValid() ? v.toInt() : fallback;
}

QString StateStore::readText(const QString& key, const QString& fallback) const {
  const QVariant v = value(key, Type::Text);
  return v.isValid() ? v.toString() : fallback;
}

QColor StateStore::readColor(const QString& key, const QColor& fallback) const {
  const QVariant v = value(key, Type::Color);
  return v.isValid() ? v.value<QColor>() : fallback;
}

void StateStore::set(const QString& key, Type type, const QString& text) {
  // Replaces the entry under the key whatever type it had.
  entries_[key] = Entry{type, text};
}

void StateStore::writeBoolean(const QString& key, bool value) {
  set(key, Type::Boolean, toText(Type::Boolean, value));
  // Each write puts the whole file on disk; the result of `flush()` is not checked here.
  flush();
}

void StateStore::writeInteger(const QString& key, int value) {
  set(key, Type::Integer, toText(Type::Integer, value));
  flush();
}

void StateStore::writeText(const QString& key, const QString& value) {
  set(key, Type::Text, value);
  flush();
}

void StateStore::writeColor(const QString& key, const QColor& value) {
  set(key, Type::Color, toText(Type::Color, value));
  flush();
}

void StateStore::restore(std::span<const Property> properties) const {
  for (const Property& p : properties) {
    const QVariant v = value(p.name, p.type);
    // An invalid value means the stored text is missing, of another type or unparsable; `set` is
    // then not called.
    if (v.isValid()) p.set(v);
  }
}

void StateStore::save(std::span<const Property> properties) {
  // Every property is stored first and the file is written once, not once per property.
  for (const Property& p : properties) set(p.name, p.type, toText(p.type, p.get()));
  flush();
}
