stream: 1
