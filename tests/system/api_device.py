"""A booted device whose API is open to host (Wi-Fi) clients, for the API route tests: the
simulator, board control, the command-line port and the HTTP port."""
import pytest

from http_client import SIM_ARGS, access_json, http_port, store_access
from test_board_control import Board, board_port
from cli_client import cli_port


@pytest.fixture
def api_device(sim_factory, tmp_path):
    data = tmp_path / "data"
    store_access(data, access_json(1, "s3cret"))
    sim = sim_factory(*SIM_ARGS, data_dir=data)
    sim.wait_for(r"\[WebSrv\] Listening on port 80")
    sim.wait_for(r"\[CliSocketServer\] Started")
    sim.wait_for(r"\[IntercomSrv\] Link in sync")
    board = Board(board_port(data))
    board.wait_coprocessor(lambda co: co["in_sync"] and "input" in co["device_ready"])
    return sim, board, cli_port(data), http_port(data), data
