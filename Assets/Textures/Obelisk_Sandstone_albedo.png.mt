cook:
  sourceHash:5F7CCF395D6C49D3
  version:1
uuid:18E799AFAE19237F
