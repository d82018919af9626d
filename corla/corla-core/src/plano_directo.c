/* The cursor's walk below a node, over the runtime's internal subtree layout (see
 * plano_directo.h); the runtime is compiled from the same sources. Mirrors the cursor's
 * child iterator (visibility by alias, extras not counted as structural children, byte
 * positions from sizes and paddings) and its field lookup (a node's own field in its
 * parent's production, else what the hidden levels above it up to the visible parent
 * were given). */
#include "plano_directo.h"

#include <stdlib.h>

#include "language.h"
#include "subtree.h"
#include "tree.h"

/* One level being read: the children of a visible node, or of a hidden node looked
 * through (which passes its field down). */
typedef struct {
  Subtree padre;
  const TSSymbol* alias;   /* the production's alias sequence; null: none */
  uint32_t hijo;           /* next child slot */
  uint32_t estructural;    /* next structural child number (extras take none) */
  uint32_t pos;            /* start byte of the next child */
  TSFieldId heredado;      /* field of a hidden level for the nodes under it; 0 otherwise */
  uint32_t visible;        /* number of the visible node these children belong to */
} Marco;

static TSFieldId campo_en(const TSLanguage* l, Subtree padre, uint32_t estructural) {
  const TSFieldMapEntry *m, *fin;
  ts_language_field_map(l, padre.ptr->production_id, &m, &fin);
  for (; m < fin; m++)
    if (!m->inherited && m->child_index == estructural) return m->field_id;
  return 0;
}

static Marco marco(const TSLanguage* l, Subtree s, uint32_t pos, TSFieldId heredado, uint32_t visible) {
  Marco m = {s, ts_language_alias_sequence(l, s.ptr->production_id), 0, 0, pos, heredado, visible};
  return m;
}

bool corla_recorrer_debajo(TSNode raiz, CorlaEmitirNodo emitir, void* ctx) {
  const TSLanguage* l = raiz.tree->language;
  Subtree s = *(const Subtree*)raiz.id;
  if (ts_subtree_child_count(s) == 0) return true;
  uint32_t capacidad = 64, n = 0;
  Marco* pila = malloc(capacidad * sizeof *pila);
  if (!pila) return false;
  pila[n++] = marco(l, s, ts_node_start_byte(raiz), 0, 0);
  while (n > 0) {
    Marco* m = &pila[n - 1];
    const uint32_t total = ts_subtree_child_count(m->padre);
    if (m->hijo == total) {
      n--;
      continue;
    }
    const Subtree* hijos = ts_subtree_children(m->padre);
    const Subtree c = hijos[m->hijo];
    const uint32_t inicio = m->pos, estructural = m->estructural;
    const bool extra = ts_subtree_extra(c);
    bool visible = ts_subtree_visible(c);
    TSSymbol alias = 0;
    if (!extra) {
      if (m->alias) alias = m->alias[estructural];
      visible |= alias != 0;
      m->estructural++;
    }
    const uint32_t largo = ts_subtree_size(c).bytes;
    m->pos += largo;
    if (++m->hijo < total) m->pos += ts_subtree_padding(hijos[m->hijo]).bytes;

    Marco nuevo;
    if (visible) {
      if (extra) continue;  /* left out, and what it holds with it */
      TSFieldId campo = campo_en(l, m->padre, estructural);
      if (!campo) campo = m->heredado;
      const TSSymbol simbolo = ts_language_public_symbol(l, alias ? alias : ts_subtree_symbol(c));
      const uint32_t numero = emitir(ctx, inicio, inicio + largo, simbolo, campo, m->visible);
      if (numero == CORLA_SIN_MEMORIA) {
        free(pila);
        return false;
      }
      if (ts_subtree_visible_child_count(c) == 0) continue;
      nuevo = marco(l, c, inicio, 0, numero);
    } else {
      if (ts_subtree_visible_child_count(c) == 0) continue;
      TSFieldId campo = 0;
      if (!extra) {
        campo = campo_en(l, m->padre, estructural);
        if (!campo) campo = m->heredado;
      }
      nuevo = marco(l, c, inicio, campo, m->visible);
    }
    if (n == capacidad) {
      Marco* mas = realloc(pila, 2 * capacidad * sizeof *pila);
      if (!mas) {
        free(pila);
        return false;
      }
      pila = mas;
      capacidad *= 2;
    }
    pila[n++] = nuevo;
  }
  free(pila);
  return true;
}
