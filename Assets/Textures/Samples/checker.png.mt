cook:
  sourceHash:6C32152D9C31F6AA
  version:1
uuid:5A3E000000000002
