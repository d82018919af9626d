#ifndef CORLA_CORE_CAMPO_CURSOR_H
#define CORLA_CORE_CAMPO_CURSOR_H
/* The field of a tree cursor's current node in amortised constant time.
 *
 * The runtime's own lookup walks every hidden ancestor up to the visible parent on each
 * call; under a long repetition (a list of a million items) that chain is deep, and a walk
 * over all children pays it once per child. Here the answer of each hidden level is kept
 * in a caller-owned cache indexed by cursor depth, so each hidden level is resolved once
 * per visit. Results equal ts_tree_cursor_current_field_id's.
 * Threads: the cache belongs to one walk; the tree must not change meanwhile. */

#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorlaNivelCampo {
  const void* clave;   /* the level's child slot; null: empty */
  uint32_t bytes;      /* its start, which tells apart shared subtrees */
  uint32_t hijo;       /* its structural index in the parent */
  TSFieldId campo;     /* the field a visible node below this hidden chain inherits */
} CorlaNivelCampo;

/* Levels on the cursor's stack: the cache must hold at least this many entries. */
uint32_t corla_cursor_niveles(const TSTreeCursor* cursor);

/* The current node's field id (0: none). `cache` holds corla_cursor_niveles entries,
 * zero-initialised before the first call of a walk. */
TSFieldId corla_cursor_campo(const TSTreeCursor* cursor, CorlaNivelCampo* cache);

#ifdef __cplusplus
}
#endif

#endif
