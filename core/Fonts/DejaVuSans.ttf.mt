cook:
  sourceHash:854B8135DD62E17B
  version:1
uuid:D3A5F0C1B2E49786
