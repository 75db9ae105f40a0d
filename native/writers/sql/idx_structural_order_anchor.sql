CREATE UNIQUE INDEX IF NOT EXISTS idx_structural_order_anchor ON quillmoth_structural_order(anchor_id)
