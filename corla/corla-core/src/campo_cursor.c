/* Cached field lookup over the runtime's cursor stack (see campo_cursor.h). Reads the
 * runtime's internal cursor layout; the runtime is compiled from the same sources. */
#include "campo_cursor.h"

#include "language.h"
#include "tree.h"
#include "tree_cursor.h"

static const TreeCursorEntry* entrada(const TreeCursor* self, uint32_t i) {
  return &self->stack.contents[i];
}

/* The field the parent's production gives to level i directly (0: none). */
static TSFieldId campo_propio(const TreeCursor* self, uint32_t i) {
  const TreeCursorEntry* e = entrada(self, i);
  const TreeCursorEntry* p = entrada(self, i - 1);
  const TSFieldMapEntry *m, *fin;
  ts_language_field_map(self->tree->language, p->subtree->ptr->production_id, &m, &fin);
  for (; m < fin; m++)
    if (!m->inherited && m->child_index == e->structural_child_index) return m->field_id;
  return 0;
}

static bool visible(const TreeCursor* self, uint32_t i) {
  const TreeCursorEntry* e = entrada(self, i);
  if (i == 0 || ts_subtree_visible(*e->subtree)) return true;
  if (ts_subtree_extra(*e->subtree)) return false;
  const TreeCursorEntry* p = entrada(self, i - 1);
  return ts_language_alias_at(self->tree->language, p->subtree->ptr->production_id,
                              e->structural_child_index) != 0;
}

static bool vigente(const CorlaNivelCampo* c, const TreeCursorEntry* e) {
  return c->clave == (const void*)e->subtree && c->bytes == e->position.bytes &&
         c->hijo == e->structural_child_index;
}

static void guardar(CorlaNivelCampo* c, const TreeCursorEntry* e, TSFieldId campo) {
  c->clave = e->subtree;
  c->bytes = e->position.bytes;
  c->hijo = e->structural_child_index;
  c->campo = campo;
}

/* What the runtime's upward walk yields once it reaches level i below the current node:
 * nothing at the root, a visible level or an extra; else level i's own field, or what
 * the level under it yields. */
static TSFieldId resto(const TreeCursor* self, uint32_t i, CorlaNivelCampo* cache) {
  uint32_t j = i;
  TSFieldId valor = 0;
  for (;;) {
    if (j == 0) break;
    const TreeCursorEntry* e = entrada(self, j);
    if (vigente(&cache[j], e)) {
      valor = cache[j].campo;
      break;
    }
    if (visible(self, j) || ts_subtree_extra(*e->subtree)) {
      guardar(&cache[j], e, 0);
      break;
    }
    TSFieldId f = campo_propio(self, j);
    if (f) {
      valor = f;
      guardar(&cache[j], e, f);
      break;
    }
    j--;
  }
  /* Levels j+1..i had no field of their own: they pass on what level j yields. */
  for (uint32_t k = j + 1; k <= i; k++) guardar(&cache[k], entrada(self, k), valor);
  return valor;
}

uint32_t corla_cursor_niveles(const TSTreeCursor* cursor) {
  return ((const TreeCursor*)cursor)->stack.size;
}

TSFieldId corla_cursor_campo(const TSTreeCursor* cursor, CorlaNivelCampo* cache) {
  const TreeCursor* self = (const TreeCursor*)cursor;
  uint32_t top = self->stack.size - 1;
  if (top == 0) return 0;
  if (ts_subtree_extra(*entrada(self, top)->subtree)) return 0;
  TSFieldId f = campo_propio(self, top);
  return f ? f : resto(self, top - 1, cache);
}
