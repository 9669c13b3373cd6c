import sys
from pathlib import Path

# The engine runs from its own directory (python -m uvicorn main:app), so its
# modules import each other as top-level modules; do the same here.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
